// Temporary directories and small file helpers for the tests.
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace veldor_test {

// A new directory under the system's temporary directory ($TMPDIR on POSIX systems), made
// by this call alone: a name that is taken is never reused.
TempDir::TempDir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::random_device seed;
  std::mt19937_64 pick(seed());
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const auto dir = base / ("veldor-test-" + std::to_string(pick() % 100000000));
    if (std::filesystem::create_directory(dir, ec)) path_ = dir.string();
  }
  if (path_.empty()) ADD_FAILURE() << "cannot make a temporary directory under " << base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(
        it->path(), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }
void TempDir::write(const std::string& name, const std::string& bytes) const {
  write_file(file(name), bytes);
}
std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }
bool TempDir::exists(const std::string& name) const { return file_exists(file(name)); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool make_symlink(const std::string& target, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_symlink(target, name, ec);
  return !ec;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  Xorshift random(0x9E3779B97F4A7C15ULL ^ seed);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(random.next() >> 24);
  return s;
}

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

Files files_in(const std::string& dir) {
  Files files;
  for (const auto& name : entries(dir)) files[name] = read_file(dir + "/" + name);
  return files;
}

}  // namespace veldor_test
