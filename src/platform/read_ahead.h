// Numbered files measured on worker threads, and read ahead on them for the one thread
// that reads them in order: each is opened for reading in text mode and its first buffer
// read, a few files ahead of the reader. Nothing here prints or decides anything: a file
// that could not be read ahead is left for the reader to open itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/stream.h"

namespace veldor {

// What was measured of files first, first + 1, ...: how many of them in a row, the sum of
// their sizes and the largest.
struct Measures {
  int64_t files = 0;
  int64_t total = 0;
  int64_t largest = 0;
};
// Measures files from `first` on, in a row up to the first for which `size_of` gives -1, on
// up to `threads` worker threads. `size_of` runs on the workers, also for a few files past
// that first one, so it may only read what does not change while they run, and must change
// nothing itself.
Measures measure_in_parallel(int64_t first, unsigned threads,
                             const std::function<int64_t(int64_t index)>& size_of);

class ReadAhead {
 public:
  // The name of file `index`; false when it has none. Called on the workers, so it may
  // only read what does not change while they run.
  using Name = std::function<bool(int64_t index, std::string& name)>;

  // Reads files `first` to `last` ahead, up to `depth` of them at a time, on up to
  // `threads` workers (fewer when no more can be started, and none at all is allowed).
  ReadAhead(int64_t first, int64_t last, unsigned depth, unsigned threads, Name name);
  // Stops the workers; files read ahead and not taken are closed.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Takes file `index`, indexes taken one after the other from `first`: true with it open
  // in `into` (which was closed), its first buffer read; false when it was not read ahead
  // (out of the range, or it could not be opened or is no regular file), for the caller
  // to open it.
  bool take(int64_t index, Stream& into);
  // Ends the reading of `file`, whose file the workers close between their reads.
  void close_later(Stream& file);

 private:
  // What a slot holds.
  static constexpr uint32_t reading = 0;  // its file is being read, or is still to be
  static constexpr uint32_t opened = 1;
  static constexpr uint32_t not_opened = 2;
  struct Slot {
    Stream file;
    std::atomic<uint32_t> state{reading};
  };
  void work(unsigned worker);
  // Wakes the workers that wait for room.
  void kick();
  // Ends the workers' reads.
  void stop();
  // Closes the files handed over by close_later.
  void close_handed_over();

  const int64_t first_;
  const int64_t last_;
  const unsigned depth_;
  const unsigned step_;  // the workers: worker w reads files first + w + k * step_
  Name name_;
  std::unique_ptr<Slot[]> slots_;  // file i in slot i % depth
  std::atomic<int64_t> next_;      // the next index the reader takes
  std::atomic<uint32_t> room_{0};  // changes when the reader frees slots
  std::atomic<bool> stopping_{false};
  unsigned unkicked_ = 0;  // slots freed since the workers were last woken
  std::mutex closing_lock_;
  std::vector<FileHandle> to_close_;  // files done with, for the workers to close
  std::vector<std::thread> threads_;
};

}  // namespace veldor
