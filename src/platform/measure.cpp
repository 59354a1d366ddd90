// Numbered files measured as jobs on the pool.
#include "platform/measure.h"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/os.h"
#include "platform/pool.h"

namespace veldor {
namespace {

// Files measured in parallel go to the jobs in chunks of this many.
constexpr int64_t chunk_files = 64;

}  // namespace

Measures measure_in_parallel(int64_t first, unsigned threads,
                             const std::function<int64_t(int64_t index)>& size_of) {
  std::mutex lock;
  std::deque<Measures> chunks;          // each chunk's files in a row from its start; never moved
  std::atomic<int64_t> end{INT64_MAX};  // the lowest index found without a size
  auto work = [&] {
    for (;;) {
      Measures* chunk;
      int64_t start;
      {
        std::lock_guard hold(lock);
        start = first + static_cast<int64_t>(chunks.size()) * chunk_files;
        if (start > end.load(std::memory_order_relaxed)) return;
        try {
          chunk = &chunks.emplace_back();
        } catch (const std::exception&) {  // no memory: the files from here on are left
          for (int64_t seen = end.load();
               start < seen && !end.compare_exchange_weak(seen, start);) {
          }
          return;
        }
      }
      for (int64_t index = start; index < start + chunk_files; ++index) {
        const int64_t size = index < end.load(std::memory_order_relaxed) ? size_of(index) : -1;
        if (size < 0) {
          for (int64_t seen = end.load();
               index < seen && !end.compare_exchange_weak(seen, index);) {
          }
          break;
        }
        ++chunk->files;
        chunk->total += size;
        if (size > chunk->largest) chunk->largest = size;
      }
    }
  };
  {
    // Fewer jobs when the pool has no more threads: the chunks are shared out all the same.
    std::vector<PoolJob> jobs;
    try {
      jobs.resize(threads > 1 ? threads - 1 : 0);
    } catch (const std::exception&) {  // no memory: the calling thread measures alone
    }
    for (auto& job : jobs) {
      // A file table of its own saves the opens and closes of the others' waits (a merge of
      // 11,298 files measured in 8 ms instead of 27 ms on tmpfs): on a thread of its own,
      // which ends with the job.
      if (!job.start(
              [&work] {
                os_private_files();
                work();
              },
              true))
        break;
    }
    work();
  }  // the jobs are waited for here
  // The files in a row: every chunk is whole up to the one that holds the first gap.
  Measures all;
  for (const Measures& chunk : chunks) {
    all.files += chunk.files;
    all.total += chunk.total;
    if (chunk.largest > all.largest) all.largest = chunk.largest;
    if (chunk.files < chunk_files) break;
  }
  return all;
}

}  // namespace veldor
