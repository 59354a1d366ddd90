// The system calls beneath streams and file facts: os_posix.cpp or os_windows.cpp (the
// terminal has terminal_posix.cpp and terminal_windows.cpp).
//
// Every call here is a thin step over one system's own calls; what the program makes of them
// (text mode, buffering, the overwrite rules) is built once above, the same on every system.
// Failures give an errno value (ENOENT, EEXIST, ELOOP, ...), translated from the system's
// own codes where they differ.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace veldor {

// An open file of the system (a POSIX descriptor, a Windows handle); no_file when none.
using FileHandle = intptr_t;
constexpr FileHandle no_file = -1;

// How a file is opened.
struct OpenRequest {
  bool write = false;      // for writing: created, or truncated when it exists
  bool exclusive = false;  // writing: fail with EEXIST when the name is taken, by anything
  bool no_follow = false;  // fail with ELOOP when the name is a symbolic link
};

// What an open file is, taken once when it is opened.
struct OpenFacts {
  bool regular = false;  // a regular file (not a directory, device or pipe)
  uint64_t dev = 0;      // device and file number: equal for two names of one file
  uint64_t ino = 0;
  int64_t size = 0;  // a regular file's size when opened
};

// Opens `name`; no_file with `err` set when it fails. An open never waits for the other end
// of a pipe, and anything that is not a regular file reads and writes as usual once open.
FileHandle os_open(const char* name, const OpenRequest& request, OpenFacts& facts, int& err);
// A second handle on an open file, sharing its position, with the file's facts; no_file with
// `err` set when it fails.
FileHandle os_duplicate(FileHandle file, OpenFacts& facts, int& err);
// The handle of standard input (0), output (1) or error (2), which stays the process's own:
// never closed here. no_file when the process has none there.
FileHandle os_standard_handle(int which);
// A new empty file for reading and writing in the temporary directory (TMPDIR, else the
// system's) that no name reaches: unnamed where the system allows it, its name removed at
// once or deleted on close elsewhere. no_file with `err` set when it fails.
FileHandle os_unnamed_temporary_file(int& err);
// A name that leads to the file on standard output, for telling it from the inputs;
// nullptr where there is none (a pipe or a terminal may have none).
const char* os_standard_output_name();
// Reads up to n bytes: how many, 0 at the end of the file, -1 with `err` set on an error.
int64_t os_read(FileHandle file, void* buf, size_t n, int& err);
// Reads up to n bytes at `offset`, the file's position left where it is on POSIX systems:
// how many, 0 at the end of the file, -1 with `err` set on an error.
int64_t os_read_at(FileHandle file, void* buf, size_t n, int64_t offset, int& err);
// A handle of its own for reading back the regular file `file`, open for writing: no_file
// with `err` set where there is none (the file's permissions, a system without the way).
FileHandle os_open_reading_back(FileHandle file, int& err);
// Writes all n bytes, retrying short writes; false with `err` set when a write failed or
// took nothing (EIO).
bool os_write_all(FileHandle file, const unsigned char* data, size_t n, int& err);
// As os_write_all, giving how many bytes went out: fewer than n only on a failure.
size_t os_write_counted(FileHandle file, const unsigned char* data, size_t n, int& err);
// The signals a thread of the pool holds back (platform/pool.h): the file-size limit's, so a
// write there past the limit fails with EFBIG and leaves it pending on that thread, and
// HUP, INT, QUIT and TERM, which go to the main thread. os_take_size_limit_signal takes the
// first back when it is pending (true then). Nothing to do where there are none.
void os_pool_thread_signals();
bool os_take_size_limit_signal();
// Closes; false with `err` set when the system reports a failure (data may be lost).
bool os_close(FileHandle file, int& err);
// Moves to offset from whence (SEEK_SET, SEEK_CUR, SEEK_END): the new offset, or -1.
int64_t os_seek(FileHandle file, int64_t offset, int whence, int& err);

// Sleeps while `word` still holds `old` (it may also wake for nothing); os_wake_one wakes
// one sleeper, os_wake_all every one. The handovers between threads: no wake-up is lost
// between the look and the sleep.
void os_wait_while(const std::atomic<uint32_t>& word, uint32_t old);
void os_wake_one(std::atomic<uint32_t>& word);
void os_wake_all(std::atomic<uint32_t>& word);

// Fresh pages of memory, zero-filled, on a page boundary: nullptr when there are none.
void* os_map_pages(size_t size);
// Gives back pages from os_map_pages, with the size they were asked with.
void os_unmap_pages(void* pages, size_t size);

// True for a character besides '/' that ends a directory part of a name on this system.
bool os_separator(char c);
// plain_file_name of file_facts.h: the system's own rules for a name in the current directory.
bool os_plain_file_name(const char* name);
// True when the name is a directory entry of any kind (a dangling link included).
bool os_entry_exists(const char* name);
// True when the name, links followed, is a regular file; nothing is opened.
bool os_entry_is_regular(const char* name);
// Gives the calling thread a table of open files of its own where the system can (Linux),
// so that its opens and closes do not wait for those of other threads; files it opens
// from then on are its own. Nothing changes elsewhere. Only for a thread that ends with
// its job (PoolJob::start with own_thread).
void os_private_files();
// How many processors the process may run on: its affinity and, on Linux, the CPU quota of
// its cgroup (cgroup v2 cpu.max, its own and its parents'); at least 1.
unsigned os_usable_processors();
// Removes the directory entry `name`; false when it could not.
bool os_remove_entry(const char* name);
// True when the name is a symbolic link (dangling or not), or on Windows any reparse point
// that stands for another name (a junction too).
bool os_entry_is_link(const char* name);
// The file a name leads to (links followed): device and file number as OpenFacts gives them.
bool os_name_identity(const char* name, uint64_t& dev, uint64_t& ino);

}  // namespace veldor
