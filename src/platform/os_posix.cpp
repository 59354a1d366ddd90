// The system calls beneath streams and file facts, for POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/os.h"

namespace veldor {
FileHandle os_open(const char* name, const OpenRequest& request, OpenFacts& facts, int& err) {
  int flags = request.write ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  if (request.write && request.exclusive) flags |= O_EXCL;
  if (request.no_follow) flags |= O_NOFOLLOW;
  // Opened without blocking, so that a FIFO with nobody at its other end cannot hang the
  // open; anything but a regular file (which ignores the flag) gets blocking I/O back.
  int fd;
  do {
    fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return no_file;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return no_file;
  }
  if (int fl; !S_ISREG(st.st_mode) &&
              ((fl = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0)) {
    err = errno;
    ::close(fd);
    return no_file;
  }
  facts.regular = S_ISREG(st.st_mode);
  facts.dev = st.st_dev;
  facts.ino = st.st_ino;
  facts.size = static_cast<int64_t>(st.st_size);
  return fd;
}

namespace {
// The facts of an open descriptor, as os_open takes them.
bool take_facts(int fd, OpenFacts& facts, int& err) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = errno;
    return false;
  }
  facts.regular = S_ISREG(st.st_mode);
  facts.dev = st.st_dev;
  facts.ino = st.st_ino;
  facts.size = static_cast<int64_t>(st.st_size);
  return true;
}
}  // namespace

FileHandle os_duplicate(FileHandle file, OpenFacts& facts, int& err) {
  if (file == no_file) {
    err = EBADF;
    return no_file;
  }
  const int fd = fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return no_file;
  }
  if (!take_facts(fd, facts, err)) {
    ::close(fd);
    return no_file;
  }
  return fd;
}

FileHandle os_standard_handle(int which) { return which; }

FileHandle os_unnamed_temporary_file(int& err) {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
#if defined(O_TMPFILE)
  // Unnamed from the start where the file system can; elsewhere a name removed at once.
  int fd;
  do {
    fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    err = errno;
    return no_file;
  }
#endif
  std::string name = std::string(dir) + "/veldor-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) {
    err = errno;
    return no_file;
  }
  ::unlink(name.c_str());
  return named;
}

const char* os_standard_output_name() { return "/dev/stdout"; }

int64_t os_read(FileHandle file, void* buf, size_t n, int& err) {
  ssize_t got;
  do {
    got = ::read(static_cast<int>(file), buf, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) err = errno;
  return got;
}

namespace {

// write(2) until everything is out, retrying EINTR and short writes: the bytes written, fewer
// than n only on a failure (err set).
size_t write_counted(int fd, const unsigned char* p, size_t n, int& err) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that takes nothing would be retried for ever: it is an error.
      err = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return done;
}

}  // namespace

bool os_write_all(FileHandle file, const unsigned char* data, size_t n, int& err) {
  return write_counted(static_cast<int>(file), data, n, err) == n;
}

// The signal of the file-size limit stays blocked on the writer thread: such a write fails
// with EFBIG, and the signal, taken back here, is raised again on the thread that reports
// the failure, where a run without the thread would have received it.
size_t os_write_on_thread(FileHandle file, const unsigned char* data, size_t n, int& err) {
  sigset_t limit;
  sigemptyset(&limit);
  sigaddset(&limit, SIGXFSZ);
  thread_local const bool blocked = pthread_sigmask(SIG_BLOCK, &limit, nullptr) == 0;
  const size_t done = write_counted(static_cast<int>(file), data, n, err);
  const timespec now{};
  if (done < n && err == EFBIG && blocked && sigtimedwait(&limit, nullptr, &now) == SIGXFSZ)
    err = os_size_limit_reached;
  return done;
}

int os_raise_size_limit() {
  std::raise(SIGXFSZ);
  return EFBIG;
}

void os_hold_size_limit_signal(bool hold) {
  sigset_t limit;
  sigemptyset(&limit);
  sigaddset(&limit, SIGXFSZ);
  pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &limit, nullptr);
}

bool os_take_size_limit_signal() {
  sigset_t limit;
  sigemptyset(&limit);
  sigaddset(&limit, SIGXFSZ);
  const timespec now{};
  return sigtimedwait(&limit, nullptr, &now) == SIGXFSZ;
}

bool os_close(FileHandle file, int& err) {
  if (::close(static_cast<int>(file)) == 0) return true;
  err = errno;
  return false;
}

int64_t os_seek(FileHandle file, int64_t offset, int whence, int& err) {
  off_t where = ::lseek(static_cast<int>(file), static_cast<off_t>(offset), whence);
  if (where < 0) err = errno;
  return where;
}

// The C++ library's wait sleeps on a futex here.
void os_wait_while(const std::atomic<uint32_t>& word, uint32_t old) {
  word.wait(old, std::memory_order_acquire);
}

void os_wake_one(std::atomic<uint32_t>& word) { word.notify_one(); }

void os_wake_all(std::atomic<uint32_t>& word) { word.notify_all(); }

void* os_map_pages(size_t size) {
  constexpr int access = PROT_READ | PROT_WRITE;
  constexpr int kind = MAP_PRIVATE | MAP_ANONYMOUS;
  // An anonymous mapping takes no file: its descriptor is -1 by rule.
  // cppcheck-suppress invalidFunctionArg
  void* pages = ::mmap(nullptr, size, access, kind, -1, 0);
  // cppcheck-suppress memleak
  return pages == MAP_FAILED ? nullptr : pages;  // the caller owns the pages
}

void os_unmap_pages(void* pages, size_t size) { ::munmap(pages, size); }

bool os_separator(char /*c*/) { return false; }

bool os_plain_file_name(const char* /*name*/) { return true; }  // only '/' is special

bool os_entry_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

void os_private_files() {
  // Not under ThreadSanitizer, which knows descriptors by number alone and would take two
  // threads' own descriptor 4 for one that both use.
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  unshare(CLONE_FILES);  // a failure only leaves the table shared
#endif
}

bool os_entry_is_regular(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

bool os_remove_entry(const char* name) { return ::unlink(name) == 0; }

bool os_entry_is_link(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

bool os_name_identity(const char* name, uint64_t& dev, uint64_t& ino) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

}  // namespace veldor
