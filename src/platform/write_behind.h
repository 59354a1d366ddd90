// A background thread that writes a stream's full buffers while the stream fills the
// next one, so that coding and the system's write work at the same time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace veldor {

class WriteBehind {
 public:
  explicit WriteBehind(int fd);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Starts writing n bytes at data; the caller leaves them alone until wait() returns.
  void start(const unsigned char* data, size_t n);
  // Waits until the write in progress (if any) is done. false once any write failed,
  // with its errno in error_number().
  bool wait();
  int error_number() const { return errno_; }

 private:
  void run();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  bool failed_ = false;
  int errno_ = 0;
  std::thread thread_;
};

}  // namespace veldor
