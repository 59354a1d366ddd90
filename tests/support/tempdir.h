// Temporary directories and small file helpers for the tests.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace veldor_test {

// A fresh directory under the system's temporary directory ($TMPDIR), removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const;
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;  // fails the test if missing
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Makes `name` a symbolic link to `target`; false where the system makes none (Wine).
bool make_symlink(const std::string& target, const std::string& name);
// The names in a directory, sorted.
std::set<std::string> entries(const std::string& dir);

// A deterministic pseudo-random sequence (xorshift), the same for the same seed.
class Xorshift {
 public:
  explicit Xorshift(uint64_t seed) : x_(seed) {}
  uint64_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }
  // A number from 0 to bound - 1.
  uint64_t below(uint64_t bound) { return next() % bound; }

 private:
  uint64_t x_;
};

// Deterministic pseudo-random bytes (Xorshift), the same for the same seed.
std::string random_bytes(size_t n, unsigned seed);

// Replaces every "\n" by "\r\n": how the program stores a text line.
std::string crlf(const std::string& text);

// Every file of a directory by name, with its bytes.
using Files = std::map<std::string, std::string>;
Files files_in(const std::string& dir);

}  // namespace veldor_test
