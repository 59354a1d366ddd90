// A writer thread for one large output file.
#include "platform/write_behind.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "platform/await.h"

namespace veldor {
namespace {

unsigned char* page_align(unsigned char* p) {
  constexpr size_t page = WriteBehind::page_size;
  return p + (page - reinterpret_cast<uintptr_t>(p) % page) % page;
}

}  // namespace

std::unique_ptr<WriteBehind> WriteBehind::start(FileHandle fd, int64_t offset, size_t window,
                                                WriteFn write) {
  std::unique_ptr<WriteBehind> behind(new (std::nothrow) WriteBehind(fd, offset, window, write));
  if (!behind || !behind->storage_) return nullptr;
  try {
    behind->thread_ = std::thread(&WriteBehind::writer, behind.get());
  } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
    return nullptr;
  }
  return behind;
}

WriteBehind::WriteBehind(FileHandle fd, int64_t offset, size_t window, WriteFn write)
    : fd_(fd),
      window_(window),
      capacity_(run_size + window),
      write_(write),
      next_offset_(offset),
      written_to_(offset) {
  // Zeroed, so that nothing past the data is ever undefined; calloc takes fresh pages of
  // the system for this size, which cost nothing until they are touched.
  storage_.reset(static_cast<unsigned char*>(std::calloc(buffer_count * capacity_ + page_size, 1)));
  if (!storage_) return;
  for (int i = 0; i < buffer_count; ++i) buffers_[i] = page_align(storage_.get()) + i * capacity_;
  unsent_ = flushed_ = buffers_[0];
}

WriteBehind::~WriteBehind() {
  if (!thread_.joinable()) return;
  wait_written();
  // An empty run tells the thread to end.
  const uint32_t seq = submitted_.load(std::memory_order_relaxed);
  ring_[seq % ring_size] = Run{};
  submitted_.store(seq + 1, std::memory_order_release);
  os_wake_one(submitted_);
  thread_.join();
}

unsigned char* WriteBehind::pass(unsigned char* at, size_t out, size_t rest) {
  flushed_ = at + out;
  unsigned char* next = at + out;
  const bool whole_pages = out % page_size == 0;
  if (whole_pages && next + window_ <= buffers_[current_] + capacity_) {
    // An idle thread gets the flushed bytes at once: after a settle() the pipe would
    // otherwise stand empty until the buffer is full.
    if (completed_.load(std::memory_order_acquire) == submitted_.load(std::memory_order_relaxed))
      submit(flushed_);
    return next;
  }
  // The window moves to the start of the next buffer, with the bytes not yet flushed.
  submit(flushed_);
  const int next_buffer = (current_ + 1) % buffer_count;
  wait_free(next_buffer);
  current_ = next_buffer;
  unsigned char* window = buffers_[current_];
  if (rest > 0) std::memcpy(window, next, rest);
  unsent_ = flushed_ = window;
  return window;
}

void WriteBehind::wait_written() {
  submit(flushed_);
  const uint32_t target = submitted_.load(std::memory_order_relaxed);
  for (uint32_t done = completed_.load(std::memory_order_acquire); done != target;)
    done = await_change(completed_, done);
}

// Passes the flushed bytes from unsent_ up to `end` on to the thread.
void WriteBehind::submit(const unsigned char* end) {
  if (end == unsent_) return;
  const uint32_t seq = submitted_.load(std::memory_order_relaxed);
  // Waits for a free place in the ring (a run of each window's flush fits without it).
  for (uint32_t done = completed_.load(std::memory_order_acquire); seq - done >= ring_size - 1;)
    done = await_change(completed_, done);
  ring_[seq % ring_size] = Run{unsent_, static_cast<size_t>(end - unsent_)};
  last_run_[current_] = seq + 1;
  unsent_ = end;
  submitted_.store(seq + 1, std::memory_order_release);
  os_wake_one(submitted_);
}

// Waits until the thread is done with every run in buffer `which`.
void WriteBehind::wait_free(int which) {
  const uint32_t need = last_run_[which];
  for (uint32_t done = completed_.load(std::memory_order_acquire);
       static_cast<int32_t>(done - need) < 0;)
    done = await_change(completed_, done);
}

void WriteBehind::writer() {
  uint32_t done = 0;
  for (;;) {
    uint32_t avail = submitted_.load(std::memory_order_acquire);
    if (avail == done) avail = await_change(submitted_, done);
    for (; done != avail; ++done) {
      const Run& run = ring_[done % ring_size];
      if (run.data == nullptr) return;
      write_run(run);
      completed_.store(done + 1, std::memory_order_release);
      os_wake_one(completed_);
    }
  }
}

// Writes one run, unless an earlier one failed: nothing is written after a failure.
void WriteBehind::write_run(const Run& run) {
  if (failed_at_.load(std::memory_order_relaxed) != INT64_MAX) return;
  const size_t written = write_(fd_, run.data, run.size, error_);
  next_offset_ += static_cast<int64_t>(written);
  written_to_.store(next_offset_, std::memory_order_release);
  // The offset of the first byte that did not go out: a stream without the thread fails
  // at the flush that holds it.
  if (written != run.size) failed_at_.store(next_offset_, std::memory_order_release);
}

void HeldText::add(int64_t flushed, const char* text, size_t n) {
  text_.append(text, n);
  ends_.emplace_back(flushed, text_.size());
}

void HeldText::release(int64_t written) {
  size_t printed = 0;
  for (; printed < ends_.size() && ends_[printed].first <= written; ++printed) {
  }
  if (printed == 0) return;
  const size_t end = ends_[printed - 1].second;
  print_(text_.data(), end);
  // What is left is small: the text of the last megabyte or two of output.
  text_.erase(0, end);
  ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(printed));
  for (auto& piece : ends_) piece.second -= end;
}

}  // namespace veldor
