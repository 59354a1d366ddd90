// Facts about files by name or by open stream: existence, identity, size, plain names.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace veldor {

// True when the name is a directory entry of any kind (a dangling link included).
bool entry_exists(const char* name);
// True when the name, links followed, is a regular file; nothing is opened.
bool entry_is_regular(const char* name);
// The size of the file `name` when it is a regular file and opens for reading as a stream
// opened "rt" would, -1 otherwise: opened, looked at and closed, without a stream's buffer.
int64_t readable_file_size(const char* name);
// True when the name itself is a symbolic link, dangling or not.
bool entry_is_link(const char* name);
// Removes the directory entry `name`; false when it could not.
bool remove_entry(const char* name);

// True when c ends the directory part of a name: '/' on every system, and on Windows also
// '\\' and the ':' after a drive letter.
bool ends_directory_part(char c);

// True when a name without a directory part, used as it stands, names an entry of the
// current directory. Every such name does on POSIX systems; on Windows not one with a
// drive or stream part (a ':') nor a device's name (CON, NUL, COM1, LPT1.txt, ...).
bool plain_file_name(const char* name);

// The size of the open file `file` when it is a regular file, -1 otherwise.
int64_t open_file_size(FileHandle file);
// The size in bytes of an open file, as stored; the stream's position is kept.
int64_t filesize(Stream& file);

// True when `name` names the same file (device and inode) as the open stream.
bool same_file(const char* name, const Stream& file);
// Device and inode of the file a name leads to (links followed), for comparing one name
// with many; false when it leads to none.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileIdentity& other) const { return dev == other.dev && ino == other.ino; }
};
bool name_identity(const char* name, FileIdentity& identity);
// True when two open streams are one file.
bool same_file(const Stream& a, const Stream& b);
// True when the two names name one existing file.
bool same_file(const char* a, const char* b);

}  // namespace veldor
