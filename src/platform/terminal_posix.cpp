// The terminal and the standard streams on POSIX systems: whether they are a terminal, key
// reads (termios), and how the streams are set up.
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/os.h"
#include "platform/terminal.h"

namespace veldor {
namespace {

bool output_failed = false;  // a write to standard output failed

#if defined(__GLIBC__)
// The C library retries a write that takes nothing for ever; os_write_all calls it an error.
ssize_t write_standard_output(void* /*cookie*/, const char* data, size_t n) {
  int err = 0;
  if (os_write_all(STDOUT_FILENO, reinterpret_cast<const unsigned char*>(data), n, err))
    return static_cast<ssize_t>(n);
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

// ---------------------------------------------------------------------------------------
// Key reads.

namespace {

termios own_settings{};  // the terminal's settings as the program found them
termios key_settings{};  // the same without line gathering and echo, one byte a read
bool settings_taken = false;
int key_holders = 0;                  // key mode is held while this is above 0
volatile sig_atomic_t keys_on = 0;    // key_settings are on the terminal now
volatile sig_atomic_t lines_now = 0;  // a whole-line read has the own settings on

// Signals that end the program. Their handlers (and the one for Ctrl-Z) put the
// terminal's own settings back, then let the signal take its default action.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

void apply(const termios& settings) {
  while (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

extern "C" void end_on_signal(int sig) {
  if (keys_on) tcsetattr(STDIN_FILENO, TCSANOW, &own_settings);
  set_handler(sig, SIG_DFL);
  raise(sig);  // delivered, with its default action, as the handler returns
}

extern "C" void stop_on_signal(int sig) {
  const int saved_errno = errno;
  const bool keys = keys_on != 0;
  if (keys) tcsetattr(STDIN_FILENO, TCSANOW, &own_settings);
  set_handler(sig, SIG_DFL);
  raise(sig);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the program stops here until continued
  set_handler(sig, stop_on_signal);
  if (keys) tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
  errno = saved_errno;
}

void restore_at_exit() {
  if (keys_on) apply(own_settings);
  keys_on = 0;
}

// Handlers for the signals whose action is the default one (an ignored signal stays
// ignored), and the restore at exit; once, when key mode is first entered.
void guard_settings() {
  for (int sig : ending_signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      set_handler(sig, end_on_signal);
    }
  }
  struct sigaction old {};
  if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    set_handler(SIGTSTP, stop_on_signal);
  }
  std::atexit(restore_at_exit);
}

bool take_settings() {
  if (settings_taken) return true;
  if (tcgetattr(STDIN_FILENO, &own_settings) != 0) return false;
  key_settings = own_settings;
  key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  key_settings.c_cc[VMIN] = 1;
  key_settings.c_cc[VTIME] = 0;
  settings_taken = true;
  guard_settings();
  return true;
}

}  // namespace

bool terminal_keys_enter() {
  if (!take_settings()) return false;
  if (key_holders++ == 0) {
    keys_on = 1;
    apply(key_settings);
  }
  return true;
}

void terminal_keys_leave() {
  if (key_holders == 0 || --key_holders > 0) return;
  keys_on = 0;
  apply(own_settings);
}

void terminal_lines_enter() {
  if (!keys_on) return;
  keys_on = 0;
  lines_now = 1;
  apply(own_settings);
}

void terminal_lines_leave() {
  if (!lines_now) return;
  lines_now = 0;
  keys_on = 1;
  apply(key_settings);
}

int terminal_read_byte() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

int terminal_read_arrived() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready;
  while ((ready = poll(&input, 1, 0)) < 0 && errno == EINTR) {
  }
  if (ready <= 0 || (input.revents & POLLIN) == 0) return -1;
  return terminal_read_byte();
}

bool terminal_is_end_key(int c) {
  if (!keys_on || (own_settings.c_lflag & ICANON) == 0) return false;
  const cc_t end_key = own_settings.c_cc[VEOF];
  return end_key != _POSIX_VDISABLE && c == end_key;
}

// ---------------------------------------------------------------------------------------

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

void stdout_untranslated() {}  // POSIX streams store bytes as written

void stderr_untranslated() {}

namespace {
bool closed_at_start[3] = {};
}  // namespace

void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed_at_start[fd] = true;
    // The lowest free descriptor is this one: every one below it is open by now.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) ::close(null);
  }
}

bool standard_stream_was_closed(int which) {
  return which >= 0 && which <= 2 && closed_at_start[which];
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
