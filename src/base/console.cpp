// The console: standard output and standard input, and the screen hooks.
#include "base/console.h"

#include <cstdarg>
#include <cstdio>

#include "base/settings.h"
#include "platform/terminal.h"

namespace veldor {
namespace {

constexpr int clear_lines = 24;

int num_calls = 0;  // ticks since the meter was last reset
constexpr int ticks_per_mark = 5;

}  // namespace

void console_check_output() { check_standard_output(); }

void console_init() {
  open_closed_standard_streams();
  if (stdout_is_terminal()) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

bool console_output_lost() { return standard_output_failed(); }

void clearscr() {
  for (int i = 0; i < clear_lines; ++i) std::putchar('\n');
}

void moveto(int /*x*/, int /*y*/) {}

void curses_refresh() { std::fflush(stdout); }

void say(const char* format, ...) {  // NOLINT(cert-dcl50-cpp): the messages are printf formats
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  curses_refresh();
}

int getcharacter() {
  std::fflush(stdout);
  int c = std::getchar();
  if (c == EOF) return -1;
  if (stdin_is_terminal() && c != '\n') {
    int rest;
    do {
      rest = std::getchar();
    } while (rest != '\n' && rest != EOF);
  }
  return c;
}

void press_key() {
  if (!interactive) return;
  std::printf("Press any key to continue...");
  curses_refresh();
  getcharacter();
}

bool read_line(char* buf, size_t size) {
  std::fflush(stdout);
  size_t n = 0;
  int c;
  bool any = false;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n + 1 < size) buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  return any;
}

void print_ruler() { std::printf("0%%..............................................100%%\n"); }

void update_progress(int mode) {
  if (mode == 0) {
    num_calls = 0;
    std::printf("  ");
    return;
  }
  ++num_calls;
  if (num_calls % ticks_per_mark == 0) {
    std::printf("  %d%%", (num_calls / ticks_per_mark) * 10);
    curses_refresh();
  }
}

}  // namespace veldor
