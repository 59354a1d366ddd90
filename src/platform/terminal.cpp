// The terminal and the standard streams: whether they are a terminal, and how they are set up.
#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/stream.h"

namespace veldor {
namespace {

bool output_failed = false;  // a write to standard output failed

#if defined(__GLIBC__)
// The C library retries a write that takes nothing for ever; write_all calls it an error.
ssize_t write_standard_output(void* /*cookie*/, const char* data, size_t n) {
  int err = 0;
  if (write_all(STDOUT_FILENO, data, n, err)) return static_cast<ssize_t>(n);
  output_failed = true;
  errno = err;
  return -1;
}
#endif

}  // namespace

bool stdin_is_terminal() {
  static const bool terminal = isatty(STDIN_FILENO) != 0;
  return terminal;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one: every one below it is open by now.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) ::close(null);
  }
}

void check_standard_output() {
#if defined(__GLIBC__)
  // The GNU C library lets stdout be set like any variable; the new stream writes to
  // descriptor 1 as the old one did.
  const cookie_io_functions_t io = {nullptr, write_standard_output, nullptr, nullptr};
  if (FILE* checked = fopencookie(nullptr, "w", io)) stdout = checked;
#endif
}

bool standard_output_failed() {
  const bool flush_failed = std::fflush(stdout) != 0;
  return output_failed || flush_failed || std::ferror(stdout) != 0;
}

}  // namespace veldor
