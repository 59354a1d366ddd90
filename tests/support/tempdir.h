// Temporary directories and small file helpers for the tests.
#pragma once

#include <set>
#include <string>

namespace veldor_test {

// A fresh directory under $TMPDIR, removed with everything in it when the object goes.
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
// The names in a directory, sorted.
std::set<std::string> entries(const std::string& dir);

// Deterministic pseudo-random bytes (xorshift), the same for the same seed.
std::string random_bytes(size_t n, unsigned seed);

// Replaces every "\n" by "\r\n": how the program stores a text line.
std::string crlf(const std::string& text);

}  // namespace veldor_test
