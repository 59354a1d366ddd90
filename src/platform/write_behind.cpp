// A background thread that writes a stream's full buffers while the stream fills the
// next one, so that coding and the system's write work at the same time.
#include "platform/write_behind.h"

#include <unistd.h>

#include <cerrno>

namespace veldor {

WriteBehind::WriteBehind(int fd) : fd_(fd), thread_(&WriteBehind::run, this) {}

WriteBehind::~WriteBehind() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::start(const unsigned char* data, size_t n) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    data_ = data;
    size_ = n;
    busy_ = true;
  }
  changed_.notify_all();
}

bool WriteBehind::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return !failed_;
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stop_; });
    if (!busy_) return;
    const unsigned char* p = data_;
    size_t n = size_;
    bool ok = !failed_;  // after a failure nothing more is written
    lock.unlock();
    int err = 0;
    while (ok && n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        ok = false;
        break;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    lock.lock();
    if (!ok && !failed_) {
      failed_ = true;
      errno_ = err;
    }
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace veldor
