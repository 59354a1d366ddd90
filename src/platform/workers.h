// A small pool of worker threads that run the jobs handed to them, in any order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veldor {

// The number of threads the machine runs at once (1 when it can't tell).
unsigned hardware_threads();

// The signal of the file-size limit stays blocked on the workers: a write there past the
// limit fails with EFBIG and leaves the signal pending on that worker. This takes it back
// on the calling worker; true when there was one.
bool take_size_limit_signal();
// Raises that signal on the calling thread, where a run without workers received it.
void raise_size_limit_signal();
// Blocks (true) or unblocks (false) that signal on the calling thread, so that a write
// there past the limit can be reported as a worker's is.
void hold_size_limit_signal(bool hold);

class Workers {
 public:
  // A job runs on one worker; `worker` is that worker's number, below count().
  using Job = std::function<void(unsigned worker)>;

  // Starts up to `count` threads; fewer (even none) when no more can be started.
  explicit Workers(unsigned count);
  // Runs every job handed over, then ends the threads.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  unsigned count() const { return static_cast<unsigned>(threads_.size()); }
  // Queues a job for the next free worker; the workers hear of it at the next start().
  void queue(Job job);
  // Wakes the workers for the jobs queued so far.
  void start();
  // Waits until `done` (read under the pool's lock) holds; jobs call finished() after
  // changing what it reads.
  void wait(const std::function<bool()>& done);
  // Marks a change that a waiter may be waiting for, under the pool's lock.
  void finished(const std::function<void()>& change);

 private:
  void work(unsigned worker);

  std::mutex lock_;
  std::condition_variable jobs_ready_;
  std::condition_variable changed_;
  std::vector<Job> queue_;  // jobs not yet taken, oldest first from queue_head_
  size_t queue_head_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace veldor
