// The program's threads: one small pool.
#include "platform/pool.h"

#if !defined(_WIN32)
#include <pthread.h>

#include <csignal>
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

// The stack of a pool thread: the jobs need little, and under an address-space limit the
// default stacks of a few threads would take all of it.
constexpr size_t pool_stack_size = size_t{1} << 20;
// The stack of a job's own thread, which only opens, sizes and closes files: the system
// keeps the stacks of ended threads for later ones, so these stay small, or a merge's
// measuring would leave the address space that its own output needs taken.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr size_t own_thread_stack_size = size_t{1} << 20;  // a sanitizer's runtime needs more
#else
constexpr size_t own_thread_stack_size = size_t{128} << 10;
#endif

#if !defined(_WIN32)
// Creates a thread that runs entry(arg) with the attributes in attr, which it destroys.
bool create_thread(void (*entry)(void*), void* arg, pthread_attr_t& attr, pthread_t& thread) {
  struct Start {
    void (*entry)(void*);
    void* arg;
  };
  auto run = [](void* p) -> void* {
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.entry(s.arg);
    return nullptr;
  };
  Start* start = new (std::nothrow) Start{entry, arg};
  // The thread starts with the signals that the main thread alone takes held, so that none
  // reaches it before it holds them itself: a split's signal handler must run where the
  // sections are reported, or it removes files while the reports go on.
  sigset_t held;
  sigset_t before;
  sigemptyset(&held);
  for (const int sig : {SIGXFSZ, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  const bool started = start != nullptr && pthread_create(&thread, &attr, run, start) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
  if (!started) delete start;
  return started;
}
#endif

// Starts a thread that runs entry(arg) and ends, with a stack of stack_size bytes.
bool start_detached(void (*entry)(void*), void* arg, size_t stack_size) {
#if defined(_WIN32)
  (void)stack_size;  // the system's own
  try {
    std::thread(entry, arg).detach();
    return true;
  } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
    return false;
  }
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  return create_thread(entry, arg, attr, thread);
#endif
}

}  // namespace

// A job's own thread: on POSIX systems joined, and its stack (of the pool's own pages, which
// the system does not keep for later threads) given back, when the job is waited for, so
// that a merge's measuring leaves no address space taken behind it.
struct OwnThread {
#if !defined(_WIN32)
  pthread_t thread{};
  void* stack = nullptr;
#endif
};

namespace {

// Starts a thread of its own for entry(arg); nullptr when none could be started.
OwnThread* start_own(void (*entry)(void*), void* arg) {
#if defined(_WIN32)
  return start_detached(entry, arg, own_thread_stack_size) ? new (std::nothrow) OwnThread : nullptr;
#else
  auto* own = new (std::nothrow) OwnThread;
  if (own == nullptr) return nullptr;
  own->stack = os_map_pages(own_thread_stack_size);
  pthread_attr_t attr;
  if (own->stack != nullptr && pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstack(&attr, own->stack, own_thread_stack_size) != 0) {
      pthread_attr_destroy(&attr);
    } else if (create_thread(entry, arg, attr, own->thread)) {
      return own;
    }
  }
  if (own->stack != nullptr) os_unmap_pages(own->stack, own_thread_stack_size);
  delete own;
  return nullptr;
#endif
}

// Waits for a thread of its own to end and gives back what it held.
void end_own(OwnThread* own) {
#if !defined(_WIN32)
  pthread_join(own->thread, nullptr);
  os_unmap_pages(own->stack, own_thread_stack_size);
#endif
  delete own;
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
    return start_detached([](void* pool) { static_cast<Pool*>(pool)->serve(); }, this,
                          pool_stack_size);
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
      own_ = start_own(entry, alone);
      if (own_ == nullptr) {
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
  if (own_ != nullptr) end_own(std::exchange(own_, nullptr));
}

// Fresh pages that are never touched: address space, not memory.
Headroom::Headroom(size_t size) : pages_(os_map_pages(size)), size_(size) {}

void Headroom::release() {
  if (pages_ != nullptr) os_unmap_pages(pages_, size_);
  pages_ = nullptr;
}

}  // namespace veldor
