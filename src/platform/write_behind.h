// A writer thread for one large output file: the stream codes into one buffer while the
// thread writes the other.
//
// The stream keeps its own flush points: its window (Stream::buffer_size bytes) slides
// through a buffer, and what it flushes is written later, in runs of about a megabyte, by
// the thread. The thread's queue carries the console's text too, each piece behind the
// bytes flushed before it was printed: the thread prints it in its turn, so what shows and
// when is what the stream without the thread would show. A write that fails on the thread
// is not the stream's failure yet: the thread stops there, and the stream's own thread
// takes over (take_over), writing and printing what the thread left as the stream without
// it would have, and failing where such a write fails again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/crc_pieces.h"
#include "platform/os.h"
#include "platform/pool.h"

namespace veldor {

class WriteBehind {
 public:
  // Prints console text as it stands, at once.
  using Print = void (*)(const char* text, size_t n);

  // A writer for `fd`, with windows of `window` bytes, that prints the text queued with
  // `print`. nullptr when there is no memory or no thread of the pool for it.
  static std::unique_ptr<WriteBehind> start(FileHandle fd, size_t window, Print print);
  // Waits for every write passed on, then ends the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The first window: the start of a buffer, on a page of its own.
  unsigned char* first_window() const { return buffers_[0]; }
  // The `out` bytes at `at` (the window's start) are flushed and `rest` bytes follow them.
  // Returns the next window's start, which holds those `rest` bytes (`at` + `out` once the
  // thread has stopped).
  unsigned char* pass(unsigned char* at, size_t out, size_t rest);
  // Queues console text behind the bytes flushed so far; it goes to the thread once `batch`
  // bytes of it wait, or with the next bytes passed on.
  void text(const char* text, size_t n, size_t batch);
  // Passes on whatever was flushed or printed and waits until the thread is done with it
  // (or has stopped).
  void wait_written();
  // True once a write failed on the thread, which then stopped: take_over() is next.
  bool stopped() const { return (completed_.load(std::memory_order_acquire) & stop_bit) != 0; }
  // On the stream's thread once the thread stopped: writes and prints, in their order, what
  // it left and what was flushed or printed since. False, with err, at a write that fails
  // here too; the text after it is dropped then (text_dropped()).
  bool take_over(int& err);
  bool text_dropped() const { return dropped_; }

  // From here on, the bytes flushed go into `crc` a buffer at a time, as the window leaves
  // each buffer: summed on a job while the writer writes them, and waited for before the
  // window comes back to that buffer.
  void sum_into(CrcPieces* crc) {
    crc_ = crc;
    summed_ = flushed_;
  }
  // Before the stream takes its bytes back: the flushed bytes not yet given to the CRC go
  // into it, and every piece is waited for.
  void end_sums();

  // Bytes one buffer holds for the thread before the window moves to the next one.
  static constexpr size_t run_size = 1024 * 1024;
  static constexpr int buffer_count = 2;
  static constexpr size_t page_size = 4096;

 private:
  // Bytes to write, text to print (data nullptr), or the end (neither).
  struct Run {
    const unsigned char* data = nullptr;
    size_t size = 0;
    std::string text;
  };
  static constexpr uint32_t ring_size = 16;
  // In completed_: the thread stopped at a failed write (sequence numbers stay below it).
  static constexpr uint32_t stop_bit = 1U << 31;

  WriteBehind(FileHandle fd, size_t window, Print print);
  // Waits for a free place in the ring and takes it: the run to fill before publish().
  // nullptr when the thread has stopped.
  Run* next_run();
  void publish();
  void submit(const unsigned char* end);
  void submit_text();
  // Waits until completed_ reaches `need` (or the thread stopped).
  void wait_completed(uint32_t need);
  void writer();

  const FileHandle fd_;
  const size_t window_;
  const size_t capacity_;  // run_size and one window
  const Print print_;
  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> storage_;  // the buffers, page-aligned inside
  unsigned char* buffers_[buffer_count] = {};
  int current_ = 0;                         // the buffer the window is in
  const unsigned char* unsent_ = nullptr;   // flushed bytes from here on are not yet passed on
  const unsigned char* flushed_ = nullptr;  // the end of the flushed bytes
  uint32_t last_run_[buffer_count] = {};    // sequence number of each buffer's last run
  std::string pending_text_;                // text printed since the last run passed on
  bool dropped_ = false;                    // take_over dropped text after a failed write
  CrcPieces* crc_ = nullptr;                // sum_into's
  const unsigned char* summed_ = nullptr;   // flushed bytes from here on are not in crc_

  Run ring_[ring_size];
  std::atomic<uint32_t> submitted_{0};  // runs passed on
  std::atomic<uint32_t> completed_{0};  // runs the thread is done with, and stop_bit
  size_t failed_done_ = 0;              // bytes of the run it stopped at that went out
  bool running_ = false;
  PoolJob thread_;  // the writer's loop, a long job on the pool
};

}  // namespace veldor
