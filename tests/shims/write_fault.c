/* A fault shim for the end-to-end tests, loaded with LD_PRELOAD into the program:
 *   VELDOR_FAULT_ZERO_WRITE=NAME  write(2) on the file NAME (its last path component),
 *                                 or on standard output when NAME is "stdout", writes
 *                                 nothing and returns 0.
 *   VELDOR_FAULT_PLANT=NAME       another program creates NAME just before the program's
 *                                 own create of it: the file holds "planted\n", or it is a
 *                                 symbolic link to VELDOR_FAULT_PLANT_LINK when that is set.
 *   VELDOR_FAULT_PLANT_FLEETING=1 the planted entry is gone again as soon as the program's
 *                                 create has returned, so that the next look finds the name
 *                                 free.
 *   VELDOR_FAULT_LOG=PATH         one line "planted" a plant is appended to PATH.
 * Built without sanitizers: it calls through to the next definition of each function. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef ssize_t (*write_fn)(int, const void*, size_t);

/* The next definition of a function (the C library's, or a sanitizer's in front of it). */
static void* next_definition(const char* name) { return dlsym(RTLD_NEXT, name); }

/* Calls through to the next write(2). */
static ssize_t real_write(int fd, const void* data, size_t n) {
  static write_fn next;
  if (!next) *(void**)&next = next_definition("write");
  return next(fd, data, n);
}

static const char* last_component(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static int names_match(const char* path, const char* wanted) {
  return wanted && *wanted && strcmp(last_component(path), wanted) == 0;
}

static int real_open(const char* path, int flags, mode_t mode) {
  static open_fn next;
  if (!next) *(void**)&next = next_definition("open");
  return next(path, flags, mode);
}

static void log_plant(void) {
  const char* log = getenv("VELDOR_FAULT_LOG");
  if (!log) return;
  int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  real_write(fd, "planted\n", 8);
  close(fd);
}

/* Creates the entry another program would have created: a file or a link. */
static void plant(const char* path) {
  const char* target = getenv("VELDOR_FAULT_PLANT_LINK");
  if (target) {
    if (symlink(target, path) != 0) return;
  } else {
    int fd = real_open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    real_write(fd, "planted\n", 8);
    close(fd);
  }
  log_plant();
}

/* The program's create of `path`, with a plant before it when the name is the one wanted. */
static int create_with_plant(const char* path, int flags, mode_t mode) {
  const int planting = (flags & O_CREAT) && names_match(path, getenv("VELDOR_FAULT_PLANT"));
  if (planting) plant(path);
  int fd = real_open(path, flags, mode);
  if (planting && getenv("VELDOR_FAULT_PLANT_FLEETING")) {
    int saved = errno;
    unlink(path);
    errno = saved;
  }
  return fd;
}

static mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  return create_with_plant(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  return create_with_plant(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (dirfd == AT_FDCWD || path[0] == '/') return create_with_plant(path, flags, mode);
  static openat_fn next;
  if (!next) *(void**)&next = next_definition("openat");
  return next(dirfd, path, flags, mode);
}

/* True when fd is the file the zero-write fault names. */
static int zero_write_fd(int fd) {
  const char* wanted = getenv("VELDOR_FAULT_ZERO_WRITE");
  if (!wanted || !*wanted) return 0;
  if (strcmp(wanted, "stdout") == 0) return fd == STDOUT_FILENO;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  return names_match(path, wanted);
}

ssize_t write(int fd, const void* data, size_t n) {
  if (n > 0 && zero_write_fd(fd)) return 0;
  return real_write(fd, data, n);
}
