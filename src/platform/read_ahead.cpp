// Files read ahead on worker threads for the one thread that reads them, in order.
//
// Worker w reads the files first + w, first + w + threads, ...; file i goes into slot
// i % depth once the reader has taken file i - depth, which freed that slot. The reader
// wakes the workers that wait for room only every few files (waking them for every file
// costs more than their reads), and always before it waits for a file itself, so that no
// worker sleeps while the reader waits for it.
#include "platform/read_ahead.h"

#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/await.h"
#include "platform/os.h"

namespace veldor {
namespace {

// Files measured in parallel go to the workers in chunks of this many.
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
        chunk = &chunks.emplace_back();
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
  std::vector<std::thread> workers;
  for (unsigned w = 1; w < threads; ++w) {
    try {
      workers.emplace_back([&work] {
        os_private_files();  // every file a worker opens here, it closes itself
        work();
      });
    } catch (const std::exception&) {  // fewer workers: the chunks are shared out all the same
      break;
    }
  }
  work();
  for (auto& worker : workers) worker.join();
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

ReadAhead::ReadAhead(int64_t first, int64_t last, unsigned depth, unsigned threads, Name name)
    : first_(first),
      last_(last),
      depth_(depth == 0 ? 1 : depth),
      step_(threads < depth_ ? threads : depth_),
      name_(std::move(name)),
      slots_(new Slot[depth_]),
      next_(first) {
  threads_.reserve(step_);
  for (unsigned w = 0; w < step_; ++w) {
    try {
      threads_.emplace_back([this, w] { work(w); });
    } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
      // Every worker has its share of the files: without all of them, none.
      stop();
      return;
    }
  }
}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::stop() {
  stopping_.store(true, std::memory_order_release);
  kick();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  close_handed_over();
}

void ReadAhead::close_later(Stream& file) {
  const FileHandle handle = file.give_up_reading();
  if (handle == no_file) return;
  std::lock_guard hold(closing_lock_);
  to_close_.push_back(handle);
}

void ReadAhead::close_handed_over() {
  std::vector<FileHandle> handles;
  {
    std::lock_guard hold(closing_lock_);
    handles.swap(to_close_);
  }
  // Files read to their end, or as far as a decode went: nothing there to report.
  for (const FileHandle handle : handles) {
    int err = 0;
    os_close(handle, err);
  }
}

void ReadAhead::kick() {
  unkicked_ = 0;
  room_.fetch_add(1, std::memory_order_release);
  os_wake_all(room_);
}

void ReadAhead::work(unsigned worker) {
  std::string name;
  for (int64_t index = first_ + worker; index <= last_; index += step_) {
    // Waits until the slot of file index is free.
    for (uint32_t seen = room_.load(std::memory_order_acquire);; seen = await_change(room_, seen)) {
      if (stopping_.load(std::memory_order_acquire)) return;
      if (index < next_.load(std::memory_order_acquire) + depth_) break;
    }
    close_handed_over();
    Slot& slot = slots_[static_cast<size_t>(index % depth_)];
    bool ok = name_(index, name) && slot.file.open(name.c_str(), "rt") == 0 &&
              slot.file.is_regular();
    if (ok) {
      slot.file.read_ahead();
    } else {
      slot.file.close();
    }
    slot.state.store(ok ? opened : not_opened, std::memory_order_release);
    os_wake_one(slot.state);
  }
}

bool ReadAhead::take(int64_t index, Stream& into) {
  if (threads_.empty() || index < first_ || index > last_ ||
      index != next_.load(std::memory_order_relaxed))
    return false;
  Slot& slot = slots_[static_cast<size_t>(index % depth_)];
  uint32_t state = slot.state.load(std::memory_order_acquire);
  if (state == reading) {
    kick();  // every worker with room is awake before the reader waits
    state = await_change(slot.state, reading);
  }
  const bool took = state == opened;
  if (took) into.swap(slot.file);
  slot.file.close();
  slot.state.store(reading, std::memory_order_relaxed);
  next_.store(index + 1, std::memory_order_release);
  if (++unkicked_ >= (depth_ + 1) / 2) kick();
  return took;
}

}  // namespace veldor
