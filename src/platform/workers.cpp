// A small pool of worker threads that run the jobs handed to them, in any order.
#include "platform/workers.h"

#include <pthread.h>

#include <csignal>
#include <new>
#include <system_error>
#include <utility>

namespace veldor {

unsigned hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void hold_size_limit_signal(bool hold) {
  sigset_t limit;
  sigemptyset(&limit);
  sigaddset(&limit, SIGXFSZ);
  pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &limit, nullptr);
}

bool take_size_limit_signal() {
  sigset_t limit;
  sigemptyset(&limit);
  sigaddset(&limit, SIGXFSZ);
  // A zero timeout makes this a poll: with no such signal pending the call fails at once and the
  // result is false.
  const timespec now{};
  return sigtimedwait(&limit, nullptr, &now) == SIGXFSZ;
}

void raise_size_limit_signal() { std::raise(SIGXFSZ); }

Workers::Workers(unsigned count) {
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
      // The threads already started are kept: asking for 8 and getting 5 leaves count() at 5.
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

Workers::~Workers() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  jobs_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void Workers::queue(Job job) {
  std::lock_guard hold(lock_);
  // Slots are reused only once every queued job is taken: with 3 queued and 3 taken, the next job
  // goes to index 0.
  if (queue_head_ == queue_.size()) {
    queue_.clear();
    queue_head_ = 0;
  }
  queue_.push_back(std::move(job));
}

void Workers::start() { jobs_ready_.notify_all(); }

void Workers::wait(const std::function<bool()>& done) {
  std::unique_lock hold(lock_);
  changed_.wait(hold, done);
}

void Workers::finished(const std::function<void()>& change) {
  {
    // Making the change under the lock keeps a waiter from testing `done` just before it and then
    // sleeping through the notify.
    std::lock_guard hold(lock_);
    change();
  }
  changed_.notify_all();
}

void Workers::work(unsigned worker) {
  hold_size_limit_signal(true);
  for (;;) {
    Job job;
    {
      std::unique_lock hold(lock_);
      jobs_ready_.wait(hold, [this] { return stopping_ || queue_head_ < queue_.size(); });
      if (queue_head_ == queue_.size()) return;  // stopping, and nothing left
      job = std::move(queue_[queue_head_++]);
    }
    // The lock is released by now, so jobs run side by side and can call queue() or finished(),
    // which take it themselves.
    job(worker);
  }
}

}  // namespace veldor
