// Facts about files by name or by open stream: existence, identity, size.
#include "platform/file_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace veldor {

bool entry_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

bool entry_is_link(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

bool remove_entry(const char* name) { return unlink(name) == 0; }

int64_t filesize(Stream& file) {
  // A regular file tells its size without moving the stream at all.
  if (int64_t size = file.regular_size(); size >= 0) return size;
  int64_t here = file.tell();
  if (file.seek(0, SEEK_END) != 0) return -1;
  int64_t size = file.tell();
  file.seek(here, SEEK_SET);
  return size;
}

bool same_file(const char* name, const Stream& file) {
  struct stat st;
  uint64_t dev, ino;
  if (stat(name, &st) != 0 || !file.identity(dev, ino)) return false;
  return st.st_dev == dev && st.st_ino == ino;
}

bool same_file(const Stream& a, const Stream& b) {
  uint64_t dev_a, ino_a, dev_b, ino_b;
  return a.identity(dev_a, ino_a) && b.identity(dev_b, ino_b) && dev_a == dev_b && ino_a == ino_b;
}

bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace veldor
