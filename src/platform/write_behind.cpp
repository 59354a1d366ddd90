// A writer thread for one large output file.
#include "platform/write_behind.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace veldor {
namespace {

// Waits until `value` is no longer `old` and returns what it became: a sleep in the kernel
// until the other side's wake.
uint32_t await_change(const std::atomic<uint32_t>& value, uint32_t old) {
  uint32_t now;
  while ((now = value.load(std::memory_order_acquire)) == old) os_wait_while(value, old);
  return now;
}

unsigned char* page_align(unsigned char* p) {
  constexpr size_t page = WriteBehind::page_size;
  return p + (page - reinterpret_cast<uintptr_t>(p) % page) % page;
}

}  // namespace

std::unique_ptr<WriteBehind> WriteBehind::start(FileHandle fd, size_t window, Print print) {
  std::unique_ptr<WriteBehind> behind(new (std::nothrow) WriteBehind(fd, window, print));
  if (!behind || !behind->storage_) return nullptr;
  WriteBehind* writer = behind.get();
  if (!behind->thread_.start([writer] { writer->writer(); })) return nullptr;
  behind->running_ = true;
  return behind;
}

WriteBehind::WriteBehind(FileHandle fd, size_t window, Print print)
    : fd_(fd), window_(window), capacity_(run_size + window), print_(print) {
  // Zeroed, so that nothing past the data is ever undefined; calloc takes fresh pages of
  // the system for this size, which cost nothing until they are touched.
  storage_.reset(static_cast<unsigned char*>(std::calloc(buffer_count * capacity_ + page_size, 1)));
  if (!storage_) return;
  for (int i = 0; i < buffer_count; ++i) buffers_[i] = page_align(storage_.get()) + i * capacity_;
  unsent_ = flushed_ = buffers_[0];
}

WriteBehind::~WriteBehind() {
  if (crc_ != nullptr) crc_->settle(0);  // no job reads the buffers once they go
  if (!running_) return;
  wait_written();
  // An empty run tells the thread to end; a thread that stopped has ended.
  if (Run* end = next_run()) {
    end->data = nullptr;
    end->size = 0;
    end->text.clear();
    publish();
  }
  thread_.wait();
}

unsigned char* WriteBehind::pass(unsigned char* at, size_t out, size_t rest) {
  flushed_ = at + out;
  unsigned char* next = at + out;
  const bool whole_pages = out % page_size == 0;
  if (stopped()) return next;  // nothing moves: take_over writes it from here
  if (whole_pages && next + window_ <= buffers_[current_] + capacity_) {
    // An idle thread gets the flushed bytes at once: the pipe would otherwise stand empty
    // until the buffer is full.
    if (completed_.load(std::memory_order_acquire) == submitted_.load(std::memory_order_relaxed))
      submit(flushed_);
    return next;
  }
  // The window moves to the start of the next buffer, with the bytes not yet flushed.
  submit(flushed_);
  if (crc_ != nullptr) {
    crc_->add(summed_, static_cast<size_t>(flushed_ - summed_));
    summed_ = flushed_;
  }
  const int next_buffer = (current_ + 1) % buffer_count;
  wait_completed(last_run_[next_buffer]);
  // The piece summed over the next buffer, the one before this buffer's.
  static_assert(buffer_count == CrcPieces::most_pending);
  if (crc_ != nullptr) crc_->settle(1);
  if (stopped()) return next;
  current_ = next_buffer;
  unsigned char* window = buffers_[current_];
  if (rest > 0) std::memcpy(window, next, rest);
  unsent_ = flushed_ = summed_ = window;
  return window;
}

void WriteBehind::end_sums() {
  if (crc_ == nullptr) return;
  crc_->add(summed_, static_cast<size_t>(flushed_ - summed_));
  summed_ = flushed_;
  crc_->settle(0);
}

void WriteBehind::text(const char* text, size_t n, size_t batch) {
  submit(flushed_);  // the bytes flushed before it go first
  pending_text_.append(text, n);
  if (pending_text_.size() >= batch) submit_text();
}

void WriteBehind::wait_written() {
  submit(flushed_);
  submit_text();
  wait_completed(submitted_.load(std::memory_order_relaxed));
}

WriteBehind::Run* WriteBehind::next_run() {
  const uint32_t seq = submitted_.load(std::memory_order_relaxed);
  // Waits for a free place in the ring (a run of each window's flush fits without it).
  wait_completed(seq - (ring_size - 2));
  return stopped() ? nullptr : &ring_[seq % ring_size];
}

void WriteBehind::publish() {
  submitted_.fetch_add(1, std::memory_order_release);
  os_wake_one(submitted_);
}

// Passes the flushed bytes from unsent_ up to `end` on to the thread, after the text
// printed before them.
void WriteBehind::submit(const unsigned char* end) {
  if (end == unsent_) return;
  submit_text();
  Run* run = next_run();
  if (!run) return;
  run->data = unsent_;
  run->size = static_cast<size_t>(end - unsent_);
  run->text.clear();
  last_run_[current_] = submitted_.load(std::memory_order_relaxed) + 1;
  unsent_ = end;
  publish();
}

// Passes the text printed so far on to the thread.
void WriteBehind::submit_text() {
  if (pending_text_.empty()) return;
  Run* run = next_run();
  if (!run) return;
  run->data = nullptr;
  run->size = 0;
  run->text.swap(pending_text_);
  pending_text_.clear();
  publish();
}

void WriteBehind::wait_completed(uint32_t need) {
  for (uint32_t done = completed_.load(std::memory_order_acquire);
       (done & stop_bit) == 0 && static_cast<int32_t>(done - need) < 0;)
    done = await_change(completed_, done);
}

// The thread: writes and prints the runs in their order; at a failed write it stops, with
// that run left, and ends.
void WriteBehind::writer() {
  uint32_t done = 0;
  for (;;) {
    uint32_t avail = submitted_.load(std::memory_order_acquire);
    if (avail == done) avail = await_change(submitted_, done);
    for (; done != avail; ++done) {
      const Run& run = ring_[done % ring_size];
      if (run.data == nullptr && run.text.empty()) return;
      if (run.data == nullptr) {
        print_(run.text.data(), run.text.size());
      } else if (int err = 0;
                 (failed_done_ = os_write_counted(fd_, run.data, run.size, err)) != run.size) {
        os_take_size_limit_signal();  // the stream's thread meets the limit itself
        completed_.store(done | stop_bit, std::memory_order_release);
        os_wake_one(completed_);
        return;
      }
      completed_.store(done + 1, std::memory_order_release);
      os_wake_one(completed_);
    }
  }
}

bool WriteBehind::take_over(int& err) {
  const uint32_t from = completed_.load(std::memory_order_acquire) & ~stop_bit;
  const uint32_t end = submitted_.load(std::memory_order_relaxed);
  bool ok = true;
  auto print = [&](const std::string& text) {
    if (ok) {
      print_(text.data(), text.size());
    } else {
      dropped_ = true;
    }
  };
  for (uint32_t i = from; i != end; ++i) {
    const Run& run = ring_[i % ring_size];
    if (run.data == nullptr) {
      print(run.text);
    } else if (ok) {
      const size_t skip = i == from ? failed_done_ : 0;
      ok = os_write_all(fd_, run.data + skip, run.size - skip, err);
    }
  }
  submitted_.store(end, std::memory_order_relaxed);
  print(pending_text_);
  pending_text_.clear();
  if (ok && flushed_ != unsent_)
    ok = os_write_all(fd_, unsent_, static_cast<size_t>(flushed_ - unsent_), err);
  unsent_ = flushed_;
  return ok;
}

}  // namespace veldor
