// The console: standard output and standard input, and the screen hooks.
#include "driver/console.h"

#include <unistd.h>

#include <cstdio>

#include "driver/settings.h"

namespace veldor {
namespace {

constexpr int clear_lines = 24;

bool stdin_is_terminal() {
  static const bool terminal = isatty(STDIN_FILENO) != 0;
  return terminal;
}

}  // namespace

void console_init() {
  // Standard output may only be given its buffer before anything is written to it. A terminal gets
  // none, so partial lines such as prompts show at once; the 64 KiB buffer is static because stdio
  // uses it until exit.
  if (isatty(STDOUT_FILENO)) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

void clearscr() {
  for (int i = 0; i < clear_lines; ++i) std::putchar('\n');
}

void moveto(int /*x*/, int /*y*/) {}

void curses_refresh() { std::fflush(stdout); }

int getcharacter() {
  std::fflush(stdout);
  int c = std::getchar();
  if (c == EOF) return -1;
  // At a terminal the rest of the typed line is dropped, so "yes" answers one prompt with 'y'.
  // Piped input keeps it for the next call.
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
    // An overlong line is still read to its newline, with the excess dropped. size must be at
    // least 1 for the terminator.
    if (n + 1 < size) buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  return any;
}

}  // namespace veldor
