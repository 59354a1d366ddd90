// The system calls beneath streams and file facts, for Windows.
//
// Files are handles of the system opened in binary mode: the text layer above stores CR LF
// itself, exactly as on every other system. Names are passed as the program holds them, in
// the process's code page, as the C runtime hands over the command line: UTF-8, which the
// program's manifest (veldor.manifest) asks for.
#include "platform/files_ahead.h"
#include "platform/os.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veldor {
namespace {

// One ReadFile or WriteFile moves at most this much (its count is 32 bits).
constexpr size_t largest_transfer = size_t{1} << 30;

// The errno value for a Windows error code; EIO for anything without a closer one.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// A reparse point that stands for another name: a symbolic link or a junction.
bool is_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(info.ReparseTag);
}

// Device and file number of a file on a disk: the volume's serial number and the file index.
bool disk_identity(HANDLE h, uint64_t& dev, uint64_t& ino, BY_HANDLE_FILE_INFORMATION& info) {
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  dev = info.dwVolumeSerialNumber;
  ino = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

// What an open handle is. A device or pipe has no file number: it gets one of its own that
// no other open file shares, so two of them are never taken for one file.
void take_facts(HANDLE h, OpenFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (disk_identity(h, facts.dev, facts.ino, info)) {
    facts.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    return;
  }
  facts.regular = false;
  facts.dev = ~uint64_t{0};
  facts.ino = reinterpret_cast<uintptr_t>(h);
  facts.size = 0;
}

// Truncation for a file that was opened, not created: only a file on a disk has a length.
bool truncate_opened(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return true;
  LARGE_INTEGER zero{};
  return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

// Opens a name for its facts alone: links followed, or the link itself.
HANDLE open_for_facts(const char* name, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // directories too
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileA(name, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

// True when the name's part before its first dot, blanks at its end dropped, is a device of
// the system in every directory (in any case, with any extension).
bool device_name(const char* name) {
  static constexpr const char* devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$",
                                            "COM1", "COM2", "COM3", "COM4", "COM5",   "COM6",
                                            "COM7", "COM8", "COM9", "LPT1", "LPT2",   "LPT3",
                                            "LPT4", "LPT5", "LPT6", "LPT7", "LPT8",   "LPT9"};
  size_t len = std::strcspn(name, ".");
  while (len > 0 && name[len - 1] == ' ') --len;
  for (const char* device : devices) {
    if (std::strlen(device) != len) continue;
    size_t i = 0;
    while (i < len && std::toupper(static_cast<unsigned char>(name[i])) == device[i]) ++i;
    if (i == len) return true;
  }
  return false;
}

}  // namespace

FileHandle os_open(const char* name, const OpenRequest& request, OpenFacts& facts, int& err) {
  // An existing file opened for writing is truncated once it is known not to be a link.
  DWORD disposition = !request.write ? OPEN_EXISTING : request.exclusive ? CREATE_NEW : OPEN_ALWAYS;
  // A directory opens for reading as it does on POSIX systems (its reads then fail).
  DWORD flags = request.write ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS;
  // An exclusive create takes a free name only: a link there, dangling or not, is taken.
  if (request.no_follow || (request.write && request.exclusive))
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileA(name, request.write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, flags, nullptr);
  const DWORD opened = GetLastError();  // ERROR_ALREADY_EXISTS when OPEN_ALWAYS found one
  if (h == INVALID_HANDLE_VALUE) {
    err = errno_of(opened);
    return no_file;
  }
  if (request.no_follow && is_link(h)) {
    CloseHandle(h);
    err = ELOOP;
    return no_file;
  }
  if (request.write && !request.exclusive && opened == ERROR_ALREADY_EXISTS &&
      !truncate_opened(h)) {
    err = errno_of(GetLastError());
    CloseHandle(h);
    return no_file;
  }
  take_facts(h, facts);
  return reinterpret_cast<FileHandle>(h);
}

FileHandle os_duplicate(FileHandle file, OpenFacts& facts, int& err) {
  if (file == no_file) {
    err = EBADF;
    return no_file;
  }
  HANDLE self = GetCurrentProcess();
  HANDLE h = nullptr;
  if (!DuplicateHandle(self, handle_of(file), self, &h, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    err = errno_of(GetLastError());
    return no_file;
  }
  take_facts(h, facts);
  return reinterpret_cast<FileHandle>(h);
}

FileHandle os_standard_handle(int which) {
  static constexpr DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE h = GetStdHandle(ids[which]);
  return h == nullptr || h == INVALID_HANDLE_VALUE ? no_file : reinterpret_cast<FileHandle>(h);
}

FileHandle os_unnamed_temporary_file(int& err) {
  // Deleted when its last handle closes, however the program ends.
  char dir[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD len = GetTempPathA(sizeof dir, dir);
  if (len == 0 || len > sizeof dir || GetTempFileNameA(dir, "vld", 0, name) == 0) {
    err = errno_of(GetLastError());
    return no_file;
  }
  HANDLE h = CreateFileA(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = errno_of(GetLastError());
    DeleteFileA(name);
    return no_file;
  }
  return reinterpret_cast<FileHandle>(h);
}

const char* os_standard_output_name() {
  static char name[MAX_PATH + 8];
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return nullptr;
  const DWORD len = GetFinalPathNameByHandleA(h, name, sizeof name, FILE_NAME_NORMALIZED);
  return len == 0 || len >= sizeof name ? nullptr : name;
}

int64_t os_read(FileHandle file, void* buf, size_t n, int& err) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(n < largest_transfer ? n : largest_transfer);
  if (ReadFile(handle_of(file), buf, want, &got, nullptr)) return got;
  const DWORD code = GetLastError();
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;  // the writer is gone
  err = errno_of(code);
  return -1;
}

int64_t os_read_at(FileHandle file, void* buf, size_t n, int64_t offset, int& err) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(n < largest_transfer ? n : largest_transfer);
  if (ReadFile(handle_of(file), buf, want, &got, &at)) return got;
  const DWORD code = GetLastError();
  if (code == ERROR_HANDLE_EOF) return 0;
  err = errno_of(code);
  return -1;
}

FileHandle os_open_reading_back(FileHandle file, int& err) {
  HANDLE h = ReOpenFile(handle_of(file), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (h == INVALID_HANDLE_VALUE) {
    err = errno_of(GetLastError());
    return no_file;
  }
  return reinterpret_cast<FileHandle>(h);
}

namespace {

// WriteFile until everything is out: the bytes written, fewer than n only on a failure (err
// set). A write that takes nothing is a failure.
size_t write_counted(HANDLE h, const unsigned char* data, size_t n, int& err) {
  size_t done = 0;
  while (done < n) {
    DWORD wrote = 0;
    const size_t left = n - done;
    const DWORD chunk = static_cast<DWORD>(left < largest_transfer ? left : largest_transfer);
    if (!WriteFile(h, data + done, chunk, &wrote, nullptr)) {
      err = errno_of(GetLastError());
      break;
    }
    if (wrote == 0) {
      err = EIO;
      break;
    }
    done += wrote;
  }
  return done;
}

}  // namespace

bool os_write_all(FileHandle file, const unsigned char* data, size_t n, int& err) {
  return write_counted(handle_of(file), data, n, err) == n;
}

size_t os_write_counted(FileHandle file, const unsigned char* data, size_t n, int& err) {
  return write_counted(handle_of(file), data, n, err);
}

void os_pool_thread_signals() {}

bool os_take_size_limit_signal() { return false; }

bool os_close(FileHandle file, int& err) {
  if (CloseHandle(handle_of(file))) return true;
  err = errno_of(GetLastError());
  return false;
}

int64_t os_seek(FileHandle file, int64_t offset, int whence, int& err) {
  HANDLE h = handle_of(file);
  if (GetFileType(h) != FILE_TYPE_DISK) {  // a pipe or device has no position
    err = ESPIPE;
    return -1;
  }
  const DWORD method = whence == SEEK_SET   ? FILE_BEGIN
                       : whence == SEEK_CUR ? FILE_CURRENT
                                            : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER where;
  if (!SetFilePointerEx(h, distance, &where, method)) {
    err = errno_of(GetLastError());
    return -1;
  }
  return where.QuadPart;
}

// The system's own address wait: the C++ library's wait for this target (a pool of condition
// variables) was seen to sleep through a wake-up, and a writer thread then hung for ever.
void os_wait_while(const std::atomic<uint32_t>& word, uint32_t old) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the system only reads the word
  auto* address = const_cast<std::atomic<uint32_t>*>(&word);
  while (word.load(std::memory_order_acquire) == old)
    WaitOnAddress(address, &old, sizeof old, INFINITE);
}

void os_wake_one(std::atomic<uint32_t>& word) { WakeByAddressSingle(&word); }

void os_wake_all(std::atomic<uint32_t>& word) { WakeByAddressAll(&word); }

void* os_map_pages(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void os_unmap_pages(void* pages, size_t /*size*/) { VirtualFree(pages, 0, MEM_RELEASE); }

bool os_separator(char c) { return c == '\\' || c == ':'; }

bool os_plain_file_name(const char* name) {
  return std::strchr(name, ':') == nullptr && !device_name(name);
}

bool os_entry_exists(const char* name) {
  return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

void os_private_files() {}

unsigned os_usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  unsigned n = 0;
  for (; process != 0; process &= process - 1) ++n;
  return n;
}

bool os_entry_is_regular(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool os_remove_entry(const char* name) { return DeleteFileA(name) != 0; }

bool os_entry_is_link(const char* name) {
  HANDLE h = open_for_facts(name, false);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool link = is_link(h);
  CloseHandle(h);
  return link;
}

bool os_name_identity(const char* name, uint64_t& dev, uint64_t& ino) {
  HANDLE h = open_for_facts(name, true);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = disk_identity(h, dev, ino, info);
  CloseHandle(h);
  return known;
}

// No signals of that kind here: the guard has nothing to do.
FilesAheadGuard::FilesAheadGuard(FileAhead* /*files*/, size_t /*count*/) {}
FilesAheadGuard::~FilesAheadGuard() = default;
bool begin_create_ahead() { return true; }
void end_create_ahead() {}

}  // namespace veldor
