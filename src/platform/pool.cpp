// The program's threads: one small pool.
#include "platform/pool.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/os.h"

namespace veldor {
namespace {

// Starts a thread that runs entry(arg) and ends, with a small stack: the jobs need little,
// and under an address-space limit the default stacks of a few threads would take all of it.
bool start_detached(void (*entry)(void*), void* arg) {
#if defined(_WIN32)
  try {
    std::thread(entry, arg).detach();
    return true;
  } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
    return false;
  }
#else
  struct Start {
    void (*entry)(void*);
    void* arg;
  };
  Start* start = new (std::nothrow) Start{entry, arg};
  if (start == nullptr) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete start;
    return false;
  }
  constexpr size_t stack_size = size_t{1} << 20;
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.entry(s.arg);
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attr, run, start) == 0;
  pthread_attr_destroy(&attr);
  if (!started) delete start;
  return started;
#endif
}

class Pool {
 public:
  // Hands `work` to an idle thread, or to one started for it; false when neither can be.
  bool run(std::function<void()> work) {
    std::unique_lock hold(lock_);
    try {
      jobs_.push_back(std::move(work));
    } catch (const std::exception&) {  // no memory for it
      return false;
    }
    if (idle_ >= jobs_.size()) {
      hold.unlock();
      ready_.notify_one();
      return true;
    }
    if (!start_thread()) {
      jobs_.pop_back();
      return false;
    }
    ++idle_;  // the new thread, until it takes a job
    return true;
  }

 private:
  // A thread of the pool: runs jobs, and waits for the next one in between. Every job
  // queued has an idle thread of its own, so a long job never keeps another waiting.
  void serve() {
    os_pool_thread_signals();
    std::unique_lock hold(lock_);
    for (;;) {
      ready_.wait(hold, [this] { return !jobs_.empty(); });
      --idle_;
      std::function<void()> work = std::move(jobs_.front());
      jobs_.pop_front();
      hold.unlock();
      work();
      work = nullptr;  // what the job holds goes before the thread counts as idle
      hold.lock();
      ++idle_;
    }
  }

  bool start_thread() {
    return start_detached([](void* pool) { static_cast<Pool*>(pool)->serve(); }, this);
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;  // threads waiting for a job
};

// Never destroyed: its threads wait on it until the program ends.
Pool& pool() {
  static Pool* const the_pool = new Pool;
  return *the_pool;
}

}  // namespace

unsigned usable_processors() { return os_usable_processors(); }

bool PoolJob::start(std::function<void()> work, bool own_thread) {
  wait();
  std::shared_ptr<std::atomic<uint32_t>> done;
  try {
    done = std::make_shared<std::atomic<uint32_t>>(0);
    auto job = [done, work = std::move(work)] {
      work();
      done->store(1, std::memory_order_release);
      os_wake_all(*done);
    };
    if (!own_thread) {
      if (!pool().run(std::move(job))) return false;
    } else {
      // A thread of its own, which ends with the job.
      auto* alone = new std::function<void()>(std::move(job));
      const auto entry = [](void* p) {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(p));
        (*run)();
      };
      if (!start_detached(entry, alone)) {
        delete alone;
        return false;
      }
    }
  } catch (const std::exception&) {  // no memory for the job
    return false;
  }
  done_ = std::move(done);
  return true;
}

void PoolJob::wait() {
  if (!done_) return;
  while (done_->load(std::memory_order_acquire) == 0) os_wait_while(*done_, 0);
  done_.reset();
}

// Fresh pages that are never touched: address space, not memory.
Headroom::Headroom(size_t size) : pages_(os_map_pages(size)), size_(size) {}

void Headroom::release() {
  if (pages_ != nullptr) os_unmap_pages(pages_, size_);
  pages_ = nullptr;
}

}  // namespace veldor
