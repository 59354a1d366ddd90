/* A fault shim for the end-to-end tests of the program's threads, loaded with LD_PRELOAD:
 * each fault fails one call, the Nth of its kind made on a thread other than the main one
 * (inside a job of the program's pool), and every later one when N ends in '+':
 *   VELDOR_JOB_FAULT_OPEN=N    open/openat creating a file fails with EMFILE.
 *   VELDOR_JOB_FAULT_WRITE=N   write(2) to a regular file fails with VELDOR_JOB_FAULT_ERRNO
 *                              (ENOSPC unless it says EIO); standard output is left alone.
 *   VELDOR_JOB_FAULT_ALLOC=N   malloc returns NULL (operator new throws).
 *   VELDOR_JOB_FAULT_THREAD=N  pthread_create fails with EAGAIN: this one counts the calls on
 *                              every thread, the pool's starts being made on the main one.
 * Built without sanitizers: it calls through to the next definition of each function. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static int on_job_thread(void) { return syscall(SYS_gettid) != getpid(); }

/* Counts one call of the kind that `setting` names; true when it is to fail. */
static int fails(const char* setting, long* count) {
  const char* value = getenv(setting);
  if (!value || !*value) return 0;
  char* end;
  const long n = strtol(value, &end, 10);
  const long seen = __atomic_add_fetch(count, 1, __ATOMIC_SEQ_CST);
  return *end == '+' ? seen >= n : seen == n;
}

static long opens, writes, allocs, threads;

int open(const char* path, int flags, ...) {
  static open_fn next;
  if (!next) *(void**)&next = dlsym(RTLD_NEXT, "open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if ((flags & O_CREAT) && on_job_thread() && fails("VELDOR_JOB_FAULT_OPEN", &opens)) {
    errno = EMFILE;
    return -1;
  }
  return next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static openat_fn next;
  if (!next) *(void**)&next = dlsym(RTLD_NEXT, "openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if ((flags & O_CREAT) && on_job_thread() && fails("VELDOR_JOB_FAULT_OPEN", &opens)) {
    errno = EMFILE;
    return -1;
  }
  return next(dir, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t n) {
  static write_fn next;
  if (!next) *(void**)&next = dlsym(RTLD_NEXT, "write");
  struct stat st;
  if (on_job_thread() && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      fails("VELDOR_JOB_FAULT_WRITE", &writes)) {
    const char* err = getenv("VELDOR_JOB_FAULT_ERRNO");
    errno = err && strcmp(err, "EIO") == 0 ? EIO : ENOSPC;
    return -1;
  }
  return next(fd, data, n);
}

/* Calls through to the next malloc (a sanitizer's, or the C library's); while that one is
 * looked up, the C library's serves the look-up itself. */
void* malloc(size_t size) {
  typedef void* (*malloc_fn)(size_t);
  static malloc_fn next;
  static __thread int resolving;
  if (!next) {
    if (resolving) return __libc_malloc(size);
    resolving = 1;
    *(void**)&next = dlsym(RTLD_NEXT, "malloc");
    resolving = 0;
    if (!next) return __libc_malloc(size);
  }
  if (on_job_thread() && fails("VELDOR_JOB_FAULT_ALLOC", &allocs)) return NULL;
  return next(size);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  static create_fn next;
  if (!next) *(void**)&next = dlsym(RTLD_NEXT, "pthread_create");
  if (fails("VELDOR_JOB_FAULT_THREAD", &threads)) return EAGAIN;
  return next(thread, attr, start, arg);
}
