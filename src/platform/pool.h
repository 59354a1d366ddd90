// The program's threads: one small pool, the only place that starts a thread. A job runs on
// a thread of it, one that is idle or one started for it, and holds it until it returns:
// a long job (a writer thread's loop, a worker's) as long as it runs. Threads that are done
// wait for the next job.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace veldor {

struct OwnThread;

// How many processors this process may run on: its affinity and, on Linux, its cgroup's
// CPU quota; at least 1.
unsigned usable_processors();

// One job on the pool, waited for when it goes.
class PoolJob {
 public:
  PoolJob() = default;
  ~PoolJob() { wait(); }
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;
  PoolJob(PoolJob&& other) noexcept
      : done_(std::move(other.done_)), own_(std::exchange(other.own_, nullptr)) {}
  PoolJob& operator=(PoolJob&&) = delete;

  // Runs `work` on a thread of the pool; false, and nothing runs, when there is none free
  // and none could be started (or no memory for it). With `own_thread`, on a thread started
  // for it alone, which ends with it: for a job that changes its thread (its file table).
  bool start(std::function<void()> work, bool own_thread = false);
  // Waits until the job has returned; at once when none was started.
  void wait();

 private:
  std::shared_ptr<std::atomic<uint32_t>> done_;  // 1 once it returned; shared with its thread
  OwnThread* own_ = nullptr;                     // with own_thread: that thread
};

// Address space held back while threads work beside this one: released when they are given
// up, so that this thread then finds what a run without them would have found.
class Headroom {
 public:
  explicit Headroom(size_t size);
  ~Headroom() { release(); }
  Headroom(const Headroom&) = delete;
  Headroom& operator=(const Headroom&) = delete;

  // False when there was not even that much: start no threads then.
  bool held() const { return pages_ != nullptr; }
  void release();

 private:
  void* pages_ = nullptr;
  size_t size_;
};

}  // namespace veldor
