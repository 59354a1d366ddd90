// The system calls beneath streams and file facts, for POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/files_ahead.h"
#include "platform/os.h"

namespace veldor {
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
  if (!take_facts(fd, facts, err)) {
    ::close(fd);
    return no_file;
  }
  if (int fl; !facts.regular &&
              ((fl = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0)) {
    err = errno;
    ::close(fd);
    return no_file;
  }
  return fd;
}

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

int64_t os_read_at(FileHandle file, void* buf, size_t n, int64_t offset, int& err) {
  ssize_t got;
  do {
    got = ::pread(static_cast<int>(file), buf, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) err = errno;
  return got;
}

FileHandle os_open_reading_back(FileHandle file, int& err) {
#if defined(__linux__)
  // The file itself, whatever its name has become since, opened anew for reading.
  char self[48];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", static_cast<int>(file));
  int fd;
  do {
    fd = ::open(self, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) err = errno;
  return fd;
#else
  (void)file;
  err = ENOSYS;
  return no_file;
#endif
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

size_t os_write_counted(FileHandle file, const unsigned char* data, size_t n, int& err) {
  return write_counted(static_cast<int>(file), data, n, err);
}

void os_pool_thread_signals() {
  sigset_t held;
  sigemptyset(&held);
  for (const int sig : {SIGXFSZ, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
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

#if defined(__linux__)
namespace {

// The processors a cgroup v2 quota ("QUOTA PERIOD" in cpu.max, rounded up) lets the
// process use, for the cgroup `path` (under `root`) and its parents; 0 for none.
unsigned cgroup_quota(const char* root, std::string path) {
  unsigned least = 0;
  for (;;) {
    if (FILE* f = std::fopen((root + path + "/cpu.max").c_str(), "re")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, f) && std::strncmp(line, "max", 3) != 0) {
        char* end = nullptr;
        const long long quota = std::strtoll(line, &end, 10);
        const long long period = std::strtoll(end, nullptr, 10);
        if (quota > 0 && period > 0) {
          const auto n = static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period));
          if (least == 0 || n < least) least = n;
        }
      }
      std::fclose(f);
    }
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) return least;
    path.erase(slash);
  }
}

// The cgroup v2 path of this process ("0::/path" in /proc/self/cgroup), or "" for none.
std::string own_cgroup() {
  std::string path;
  if (FILE* f = std::fopen("/proc/self/cgroup", "re")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "0::", 3) != 0) continue;
      path = line + 3;
      while (!path.empty() && (path.back() == '\n' || path.back() == '/')) path.pop_back();
    }
    std::fclose(f);
  }
  return path;
}

}  // namespace
#endif

void os_private_files() {
#if defined(__linux__)
  unshare(CLONE_FILES);  // a failure only leaves the table shared
#endif
}

unsigned os_usable_processors() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  unsigned n = online > 0 ? static_cast<unsigned>(online) : 1;
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    n = static_cast<unsigned>(CPU_COUNT(&set));
  // cgroup v2 alone, or beside v1 (the "unified" hierarchy).
  const std::string cgroup = own_cgroup();
  for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    if (const unsigned quota = cgroup_quota(root, cgroup); quota > 0 && quota < n) n = quota;
  }
#endif
  return n;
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

namespace {

// The guard of files ahead: lock-free atomics, which a signal handler may use.
constexpr int guarded_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
FileAhead* guarded_files = nullptr;
size_t guarded_count = 0;
std::atomic<uint32_t> creating{0};   // creations ahead under way
std::atomic<uint32_t> signalled{0};  // a guarded signal came: no more creations
struct sigaction previous[sizeof guarded_signals / sizeof guarded_signals[0]];
bool installed[sizeof guarded_signals / sizeof guarded_signals[0]];

extern "C" void remove_files_ahead(int sig) {
  signalled.store(1);
  // Creations under way end first (their threads never take these signals).
  while (creating.load() != 0) {
  }
  for (size_t i = 0; i < guarded_count; ++i) {
    if (guarded_files[i].created.load() != 0) ::unlink(guarded_files[i].name);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);  // delivered, with its default action, as the handler returns
}

}  // namespace

FilesAheadGuard::FilesAheadGuard(FileAhead* files, size_t count) {
  guarded_files = files;
  guarded_count = count;
  signalled.store(0);
  for (size_t i = 0; i < std::size(guarded_signals); ++i) {
    struct sigaction old {};
    installed[i] = sigaction(guarded_signals[i], nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
                   (old.sa_flags & SA_SIGINFO) == 0;
    if (!installed[i]) continue;
    struct sigaction action {};
    action.sa_handler = remove_files_ahead;
    sigfillset(&action.sa_mask);  // one handler at a time
    action.sa_flags = SA_RESTART;
    sigaction(guarded_signals[i], &action, &previous[i]);
  }
}

FilesAheadGuard::~FilesAheadGuard() {
  for (size_t i = 0; i < std::size(guarded_signals); ++i) {
    if (installed[i]) sigaction(guarded_signals[i], &previous[i], nullptr);
  }
  guarded_files = nullptr;
  guarded_count = 0;
}

bool begin_create_ahead() {
  creating.fetch_add(1);
  if (signalled.load() == 0) return true;
  creating.fetch_sub(1);
  return false;
}

void end_create_ahead() { creating.fetch_sub(1); }

}  // namespace veldor
