// MD5, over libmd on Linux and the system's CNG (bcrypt) on Windows.
#pragma once

#include <array>
#include <cstddef>

namespace veldor {

using Md5Digest = std::array<unsigned char, 16>;

// An MD5 taken over pieces fed in order. A failure of the system's library (out of memory)
// ends the program: there is no way on without the digest.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  // The next n bytes at data.
  void update(const void* data, size_t n);
  // The digest of every byte fed so far; the object then starts a new digest.
  Md5Digest finish();

 private:
  void* state_;
};

// The MD5 of the n bytes at data.
inline Md5Digest md5_of(const void* data, size_t n) {
  Md5 m;
  m.update(data, n);
  return m.finish();
}

}  // namespace veldor
