// A writer thread for one large output file: the stream codes into one buffer while the
// thread writes the other.
//
// The stream keeps its own flush points: its window (Stream::buffer_size bytes) slides
// through a buffer, and what it flushes is written later, in runs of about a megabyte, by
// the thread. A failed write is recorded with the file offset where it happened, so the
// stream can report it at the first of its own flush points that reaches that offset, or
// at the next settle(), as the stream without the thread would have found it by then.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os.h"

namespace veldor {

class WriteBehind {
 public:
  // Writes n bytes at the file's current position and returns how many went out: fewer
  // only when a write failed, with err set.
  using WriteFn = size_t (*)(FileHandle fd, const unsigned char* data, size_t n, int& err);

  // A writer for `fd`, whose next byte is at `offset`, with windows of `window` bytes.
  // nullptr when there is no memory or no thread for it.
  static std::unique_ptr<WriteBehind> start(FileHandle fd, int64_t offset, size_t window,
                                            WriteFn write);
  // Waits for every write passed on, then ends the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The first window: the start of a buffer, on a page of its own.
  unsigned char* first_window() const { return buffers_[0]; }
  // The `out` bytes at `at` (the window's start) are flushed and `rest` bytes follow them.
  // Returns the next window's start, which holds those `rest` bytes.
  unsigned char* pass(unsigned char* at, size_t out, size_t rest);
  // Passes on whatever was flushed and waits until the thread has written all of it.
  void wait_written();
  // The file offset up to which the thread has written (or tried to: past a failed write
  // it writes nothing more).
  int64_t written_through() const { return written_to_.load(std::memory_order_acquire); }
  // True when a write failed before file offset `offset`; err is then its errno.
  bool failed_before(int64_t offset, int& err) const {
    if (failed_at_.load(std::memory_order_acquire) >= offset) return false;
    err = error_;
    return true;
  }

  // Bytes one buffer holds for the thread before the window moves to the next one.
  static constexpr size_t run_size = 1024 * 1024;
  static constexpr int buffer_count = 2;
  static constexpr size_t page_size = 4096;

 private:
  struct Run {
    const unsigned char* data = nullptr;
    size_t size = 0;
  };
  static constexpr uint32_t ring_size = 16;

  WriteBehind(FileHandle fd, int64_t offset, size_t window, WriteFn write);
  void submit(const unsigned char* end);
  void wait_free(int which);
  void writer();
  void write_run(const Run& run);

  const FileHandle fd_;
  const size_t window_;
  const size_t capacity_;  // run_size and one window
  const WriteFn write_;
  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> storage_;  // the buffers, page-aligned inside
  unsigned char* buffers_[buffer_count] = {};
  int current_ = 0;                         // the buffer the window is in
  const unsigned char* unsent_ = nullptr;   // flushed bytes from here on are not yet passed on
  const unsigned char* flushed_ = nullptr;  // the end of the flushed bytes
  uint32_t last_run_[buffer_count] = {};    // sequence number of each buffer's last run

  Run ring_[ring_size];
  std::atomic<uint32_t> submitted_{0};         // runs passed on
  std::atomic<uint32_t> completed_{0};         // runs the thread is done with
  int64_t next_offset_;                        // the writer's file offset
  std::atomic<int64_t> written_to_;            // next_offset_, for the other side
  int error_ = 0;                              // errno of the failed write
  std::atomic<int64_t> failed_at_{INT64_MAX};  // where it failed, past everything if none
  std::thread thread_;
};

// Console text held back while an output is written behind: a piece of it is printed once
// the output flushed before it was written, and never when a write of that output failed
// first, so that what the console shows, and when a failure shows, is what the stream
// without the thread would have shown. Used by one thread, the stream's.
class HeldText {
 public:
  // Prints text as it stands, at once.
  using Print = void (*)(const char* text, size_t n);

  explicit HeldText(Print print) : print_(print) {}
  // Holds text printed when the output's first `flushed` bytes had been flushed.
  void add(int64_t flushed, const char* text, size_t n);
  // Prints, in one piece, everything held whose flushed output is written by `written`.
  void release(int64_t written);
  // Bytes held.
  size_t size() const { return text_.size(); }

 private:
  Print print_;
  std::string text_;
  std::vector<std::pair<int64_t, size_t>> ends_;  // each piece: flushed bytes, end in text_
};

}  // namespace veldor
