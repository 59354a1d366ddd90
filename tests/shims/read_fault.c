/* A read fault for the tests, loaded with LD_PRELOAD: read(2) or pread(2) fails with EIO at
 * the Nth call of the two in the process, N from READ_FAULT_AT (unset or 0: no call fails).
 * Every other call goes to the real one. Calls through the read and pread symbols count (the
 * program's streams read every file that way, and an output read back at offsets); the C
 * library's own reads inside stdio do not. When READ_FAULT_LOG
 * names a file, the process writes there at its exit how many calls it made ("calls N")
 * and, after the fault, the file that the failed call read ("failed PATH").
 * With READ_FAULT_FILE set, only the calls that read a file of that name (its last path
 * component) count: the Nth read of that one file fails, whichever thread makes it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long calls;
static char failed_path[4096];

/* The path of descriptor fd into path (size bytes); its length, or 0. */
static size_t fd_path(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t len = readlink(link, path, size - 1);
  if (len <= 0) return 0;
  path[len] = '\0';
  return (size_t)len;
}

/* True when the call counts: READ_FAULT_FILE is unset, or fd reads a file of that name. */
static int counts(int fd) {
  const char* wanted = getenv("READ_FAULT_FILE");
  if (!wanted) return 1;
  char path[4096];
  if (fd_path(fd, path, sizeof path) == 0) return 0;
  const char* last = strrchr(path, '/');
  return strcmp(last ? last + 1 : path, wanted) == 0;
}

typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef ssize_t (*pread64_fn)(int, void*, size_t, off64_t);

/* True when this call is the one to fail (errno set then). */
static int fails(int fd) {
  static long fault_at = -1;
  if (fault_at < 0) {
    const char* at = getenv("READ_FAULT_AT");
    fault_at = at ? atol(at) : 0;
  }
  /* Streams may read on several threads: each call takes its own number. */
  if (counts(fd) && __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) == fault_at) {
    if (fd_path(fd, failed_path, sizeof failed_path) == 0)
      snprintf(failed_path, sizeof failed_path, "descriptor %d", fd);
    errno = EIO;
    return 1;
  }
  return 0;
}

ssize_t read(int fd, void* buf, size_t n) {
  static read_fn real_read;
  if (!real_read) *(void**)&real_read = dlsym(RTLD_NEXT, "read");
  return fails(fd) ? -1 : real_read(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  static pread_fn real_pread;
  if (!real_pread) *(void**)&real_pread = dlsym(RTLD_NEXT, "pread");
  return fails(fd) ? -1 : real_pread(fd, buf, n, offset);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t offset) {
  static pread64_fn real_pread64;
  if (!real_pread64) *(void**)&real_pread64 = dlsym(RTLD_NEXT, "pread64");
  return fails(fd) ? -1 : real_pread64(fd, buf, n, offset);
}

/* Built with fortification, a read into a buffer of known size calls this one. */
ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
  (void)buflen;
  return read(fd, buf, n);
}

__attribute__((destructor)) static void write_log(void) {
  const char* log = getenv("READ_FAULT_LOG");
  if (!log) return;
  int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[4200];
  int len = snprintf(text, sizeof text, "calls %ld\n", calls);
  if (failed_path[0]) len += snprintf(text + len, sizeof text - len, "failed %s\n", failed_path);
  if (write(fd, text, (size_t)len) < 0) len = 0;
  close(fd);
}
