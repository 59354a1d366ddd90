/* The benchmark's I/O floors: the reads and writes of a run with no coding at all.
 *
 *   floor copy INPUT OUTPUT BYTES [BUFFER]
 *     reads INPUT whole and writes BYTES bytes to OUTPUT (created or truncated), both in
 *     page-aligned buffers of BUFFER bytes (default 256 KiB), the writes keeping pace with
 *     the reads, as a coder that reads one size and writes another does.
 *   floor split INPUT SIZES DIRECTORY THREADS [BUFFER]
 *     creates DIRECTORY/data.1, data.2, ... with the sizes listed in the file SIZES (one
 *     decimal number a line), each with O_CREAT|O_EXCL, and reads the part of INPUT that
 *     each file stands for; THREADS threads (0: one for each processor) take the files in
 *     turn.
 *
 * Exit status 0, or 1 with a message on any failed call.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define PAGE 4096

static size_t buffer_size = 256 * 1024;

static void die(const char* what, const char* name) {
  fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static unsigned char* page_buffer(size_t n) {
  void* p = NULL;
  if (posix_memalign(&p, PAGE, n) != 0) die("allocate", "buffer");
  memset(p, 'M', n);
  return p;
}

static void write_all(int fd, const unsigned char* p, size_t n, const char* name) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) die("write", name);
    p += w;
    n -= (size_t)w;
  }
}

static int copy(const char* input, const char* output, int64_t out_bytes) {
  int in = open(input, O_RDONLY | O_CLOEXEC);
  if (in < 0) die("open", input);
  struct stat st;
  if (fstat(in, &st) != 0) die("stat", input);
  int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) die("create", output);
  unsigned char* rbuf = page_buffer(buffer_size);
  unsigned char* wbuf = page_buffer(buffer_size);
  const int64_t in_bytes = st.st_size > 0 ? (int64_t)st.st_size : 1;
  int64_t got = 0, written = 0;
  for (;;) {
    ssize_t r = read(in, rbuf, buffer_size);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) die("read", input);
    got += r;
    /* Whole buffers as long as the reads have paid for them; the rest at the end. */
    int64_t due = r == 0 ? out_bytes : (int64_t)((double)out_bytes * got / in_bytes);
    while (due - written >= (int64_t)buffer_size) {
      memcpy(wbuf, rbuf, 64);
      write_all(out, wbuf, buffer_size, output);
      written += (int64_t)buffer_size;
    }
    if (r == 0) break;
  }
  if (out_bytes > written) write_all(out, wbuf, (size_t)(out_bytes - written), output);
  if (close(out) != 0) die("close", output);
  close(in);
  return 0;
}

struct split_job {
  const char* input;
  const char* dir;
  int in;
  int64_t in_size;
  int64_t out_total;
  int64_t* sizes;
  int64_t* starts; /* output bytes before each file */
  size_t count;
  size_t threads;
  size_t first;
};

static void* split_worker(void* arg) {
  const struct split_job* job = arg;
  unsigned char* buf = page_buffer(buffer_size);
  char name[4096];
  for (size_t k = job->first; k < job->count; k += job->threads) {
    /* The input this file stands for, in proportion to its share of the output. */
    int64_t from = (int64_t)((double)job->in_size * job->starts[k] / job->out_total);
    int64_t to = (int64_t)((double)job->in_size * (job->starts[k] + job->sizes[k]) /
                           job->out_total);
    while (from < to) {
      size_t n = to - from < (int64_t)buffer_size ? (size_t)(to - from) : buffer_size;
      ssize_t r = pread(job->in, buf, n, from);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) die("read", job->input);
      from += r;
    }
    snprintf(name, sizeof name, "%s/data.%zu", job->dir, k + 1);
    int out = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) die("create", name);
    for (int64_t left = job->sizes[k]; left > 0;) {
      size_t n = left < (int64_t)buffer_size ? (size_t)left : buffer_size;
      write_all(out, buf, n, name);
      left -= (int64_t)n;
    }
    if (close(out) != 0) die("close", name);
  }
  free(buf);
  return NULL;
}

static int split(const char* input, const char* sizes_name, const char* dir, long threads) {
  FILE* f = fopen(sizes_name, "r");
  if (!f) die("open", sizes_name);
  size_t cap = 1024, count = 0;
  int64_t* sizes = malloc(cap * sizeof *sizes);
  long long v;
  while (fscanf(f, "%lld", &v) == 1) {
    if (count == cap) sizes = realloc(sizes, (cap *= 2) * sizeof *sizes);
    sizes[count++] = v;
  }
  fclose(f);
  int64_t* starts = malloc((count + 1) * sizeof *starts);
  int64_t total = 0;
  for (size_t k = 0; k < count; ++k) starts[k] = total, total += sizes[k];
  int in = open(input, O_RDONLY | O_CLOEXEC);
  if (in < 0) die("open", input);
  struct stat st;
  if (fstat(in, &st) != 0) die("stat", input);
  if (threads <= 0) threads = sysconf(_SC_NPROCESSORS_ONLN);
  if (threads < 1) threads = 1;
  struct split_job* jobs = calloc((size_t)threads, sizeof *jobs);
  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  for (long t = 0; t < threads; ++t) {
    jobs[t] = (struct split_job){input,  dir,   in,     st.st_size,        total > 0 ? total : 1,
                                 sizes,  starts, count, (size_t)threads, (size_t)t};
    if (t > 0 && pthread_create(&ids[t], NULL, split_worker, &jobs[t]) != 0)
      die("start", "thread");
  }
  split_worker(&jobs[0]);
  for (long t = 1; t < threads; ++t) pthread_join(ids[t], NULL);
  close(in);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 5 && strcmp(argv[1], "copy") == 0) {
    if (argc > 5) buffer_size = (size_t)strtoull(argv[5], NULL, 10);
    return copy(argv[2], argv[3], strtoll(argv[4], NULL, 10));
  }
  if (argc >= 6 && strcmp(argv[1], "split") == 0) {
    if (argc > 6) buffer_size = (size_t)strtoull(argv[6], NULL, 10);
    return split(argv[2], argv[3], argv[4], strtol(argv[5], NULL, 10));
  }
  fprintf(stderr,
          "usage: floor copy INPUT OUTPUT BYTES [BUFFER]\n"
          "       floor split INPUT SIZES DIRECTORY THREADS [BUFFER]\n");
  return 2;
}
