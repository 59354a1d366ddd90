// Workers for a split run, on the pool.
#include "platform/workers.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/os.h"

namespace veldor {

unsigned coding_workers() {
  const unsigned threads = std::min(usable_processors(), 8U);
  return threads > 1 ? threads : 0;
}

bool take_size_limit_signal() { return os_take_size_limit_signal(); }

Workers::Workers(unsigned count) {
  try {
    // Room for every worker is made before the first starts; if that fails, count() stays 0 and
    // run_each does the jobs on the calling thread.
    threads_.reserve(count);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back();  // reserved: cannot throw
    if (!threads_.back().start([this, i] { work(i); })) {
      threads_.pop_back();
      // Stopping at the first refusal keeps the worker numbers running from 0 to count() - 1.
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
  for (auto& thread : threads_) thread.wait();
}

void Workers::queue(Job job) {
  std::lock_guard hold(lock_);
  // The slots of taken jobs are dropped only once the whole queue has been taken, so queue_head_
  // stays a valid index.
  if (queue_head_ == queue_.size()) {
    queue_.clear();
    queue_head_ = 0;
  }
  queue_.push_back(std::move(job));
}

void Workers::start() { jobs_ready_.notify_all(); }

void Workers::run_each(size_t n, const std::function<void(size_t)>& job) {
  if (count() == 0 || n == 1) {
    for (size_t i = 0; i < n; ++i) job(i);
    return;
  }
  size_t done = 0;
  bool out_of_memory = false;
  for (size_t i = 0; i < n; ++i) {
    queue([&, i](unsigned) {
      bool failed = false;
      try {
        job(i);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      finished([&done, &out_of_memory, failed] {
        ++done;
        out_of_memory = out_of_memory || failed;
      });
    });
  }
  start();
  wait([&] { return done == n; });
  // Read without the lock: the wait saw done == n under it, after the last job's change.
  if (out_of_memory) throw std::bad_alloc();
}

void Workers::wait(const std::function<bool()>& done) {
  std::unique_lock hold(lock_);
  changed_.wait(hold, done);
}

void Workers::finished(bool& done) {
  {
    std::lock_guard hold(lock_);
    done = true;
  }
  // `done` is not touched after the unlock, as the waiter may already have returned.
  changed_.notify_all();
}

void Workers::finished(const std::function<void()>& change) {
  {
    std::lock_guard hold(lock_);
    change();
  }
  changed_.notify_all();
}

void Workers::work(unsigned worker) {
  for (;;) {
    Job job;
    {
      std::unique_lock hold(lock_);
      jobs_ready_.wait(hold, [this] { return stopping_ || queue_head_ < queue_.size(); });
      // With 3 jobs queued and queue_head_ at 1, a stopping worker still takes the other two.
      if (queue_head_ == queue_.size()) return;  // stopping, and nothing left
      job = std::move(queue_[queue_head_++]);
    }
    // Run without the lock, which queue() and finished() take themselves.
    job(worker);
  }
}

}  // namespace veldor
