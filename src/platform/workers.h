// Workers for a split run: a few long jobs on the pool (platform/pool.h) that run the jobs
// handed to them, in any order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/pool.h"

namespace veldor {

// The signal of the file-size limit stays blocked on the pool's threads: a write there past
// the limit fails with EFBIG and leaves the signal pending on that thread. This takes it
// back on the calling worker; true when there was one.
bool take_size_limit_signal();

// How many workers a coding job takes: up to 8, as many as the processors allow; 0 on one
// processor, where the calling thread does it all.
unsigned coding_workers();

class Workers {
 public:
  // A job runs on one worker; `worker` is that worker's number, below count().
  using Job = std::function<void(unsigned worker)>;

  // Starts up to `count` workers; fewer (even none) when the pool has no more threads.
  explicit Workers(unsigned count);
  // Runs every job handed over, then ends the threads.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  unsigned count() const { return static_cast<unsigned>(threads_.size()); }
  // Runs job(0) ... job(n - 1) on the workers (here when there are none, or for one job) and
  // waits for them all. A failed allocation never leaves a worker: once every job has
  // ended, std::bad_alloc is raised here.
  void run_each(size_t n, const std::function<void(size_t)>& job);
  // Queues a job for the next free worker; the workers hear of it at the next start().
  void queue(Job job);
  // Wakes the workers for the jobs queued so far.
  void start();
  // Waits until `done` (read under the pool's lock) holds; jobs call finished() after
  // changing what it reads.
  void wait(const std::function<bool()>& done);
  // Sets `done` under the pool's lock, for a waiter that may be waiting for it; what the job
  // changed before is seen by the waiter.
  void finished(bool& done);
  // Makes `change` under the pool's lock, for a waiter that may be waiting for it.
  void finished(const std::function<void()>& change);

 private:
  void work(unsigned worker);

  std::mutex lock_;
  std::condition_variable jobs_ready_;
  std::condition_variable changed_;
  std::vector<Job> queue_;  // jobs not yet taken, oldest first from queue_head_
  size_t queue_head_ = 0;
  bool stopping_ = false;
  std::vector<PoolJob> threads_;
};

}  // namespace veldor
