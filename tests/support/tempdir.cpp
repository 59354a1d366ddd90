// Temporary directories and small file helpers for the tests.
#include "tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace veldor_test {

// Creates a uniquely named directory, whose member helpers join a name to path_ and hand it to the
// free functions below. Failures to create, read or write are recorded as non-fatal test failures,
// so the caller goes on. An empty TMPDIR counts as unset, and mkdtemp replaces the X's in place,
// so tmpl then holds the real name.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/veldor-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are added before increment descends, so an unreadable directory can be opened;
    // nofollow keeps a link's target outside the tree unchanged.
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
  // An empty file sets failbit on s, but str() still returns an empty string.
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link exists here.
  return lstat(path.c_str(), &st) == 0;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // A 32-bit seed cannot cancel the 64-bit constant, so x never starts at zero, where xorshift
  // would stay.
  uint64_t x = 0x9E3779B97F4A7C15ULL ^ seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    // A "\r\n" already in the text becomes "\r\r\n".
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

}  // namespace veldor_test
