// Facts about files by name or by open stream: existence, identity, size.
#include "platform/file_facts.h"

#include <cstdio>

#include "platform/os.h"

namespace veldor {

bool entry_exists(const char* name) { return os_entry_exists(name); }

bool entry_is_regular(const char* name) { return os_entry_is_regular(name); }

int64_t readable_file_size(const char* name) {
  OpenFacts facts;
  int err = 0;
  // The default request reads and follows links. os_open fills the facts, size included, so the
  // handle can be closed before they are used.
  const FileHandle file = os_open(name, OpenRequest{}, facts, err);
  if (file == no_file) return -1;
  os_close(file, err);
  return facts.regular ? facts.size : -1;
}

bool plain_file_name(const char* name) { return os_plain_file_name(name); }

// os_separator answers for characters besides '/', so '/' is tested here.
bool ends_directory_part(char c) { return c == '/' || os_separator(c); }

bool entry_is_link(const char* name) { return os_entry_is_link(name); }

bool remove_entry(const char* name) { return os_remove_entry(name); }

int64_t open_file_size(FileHandle file) {
  OpenFacts facts;
  int err = 0;
  // Duplicated for the facts os_duplicate takes: the handle closed below is the copy, and the
  // caller's stays open.
  const FileHandle own = os_duplicate(file, facts, err);
  if (own == no_file) return -1;
  os_close(own, err);
  return facts.regular ? facts.size : -1;
}

int64_t filesize(Stream& file) {
  // A regular file tells its size without moving the stream at all.
  if (int64_t size = file.regular_size(); size >= 0) return size;
  // Any other stream is measured by moving to its end and back; a failed seek to the end gives -1.
  int64_t here = file.tell();
  if (file.seek(0, SEEK_END) != 0) return -1;
  int64_t size = file.tell();
  file.seek(here, SEEK_SET);
  return size;
}

bool same_file(const char* name, const Stream& file) {
  uint64_t dev, ino, file_dev, file_ino;
  // The numbers start unset and are compared once both lookups succeeded. Inode numbers repeat
  // across devices, so dev must match too.
  return os_name_identity(name, dev, ino) && file.identity(file_dev, file_ino) && dev == file_dev &&
         ino == file_ino;
}

bool name_identity(const char* name, FileIdentity& identity) {
  return os_name_identity(name, identity.dev, identity.ino);
}

bool same_file(const Stream& a, const Stream& b) {
  uint64_t dev_a, ino_a, dev_b, ino_b;
  return a.identity(dev_a, ino_a) && b.identity(dev_b, ino_b) && dev_a == dev_b && ino_a == ino_b;
}

bool same_file(const char* a, const char* b) {
  uint64_t dev_a, ino_a, dev_b, ino_b;
  // Two hard links to one file compare equal; two names that lead nowhere do not, as both lookups
  // must succeed.
  return os_name_identity(a, dev_a, ino_a) && os_name_identity(b, dev_b, ino_b) && dev_a == dev_b &&
         ino_a == ino_b;
}

}  // namespace veldor
