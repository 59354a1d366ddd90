// The console: standard output and standard input, and the screen hooks.
#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/settings.h"
#include "base/text.h"
#include "platform/formatted.h"
#include "platform/terminal.h"

namespace veldor {
namespace {

// The console's own texts, and the file messages every module prints.
constexpr const char* press_key_prompt = "Press any key to continue...";
constexpr const char* read_error_message = "Error reading input file %s\n";
constexpr const char* write_error_message = "%sError writing to output file %s\n";
constexpr const char* progress_mark = "  %d%%";

constexpr int clear_lines = 24;

int num_calls = 0;  // ticks since the meter was last reset
constexpr int ticks_per_mark = 5;

// A terminal standard input that has ended: every later read ends at once, as a stream's
// end does.
bool input_ended = false;

// The output whose writer thread holds back what the console prints, if any.
Stream* held_by = nullptr;

// Everything the console prints comes here: printed, and flushed with `refresh`; or, while
// an output holds the console's text back, given to it.
void emit(bool refresh, const char* format, va_list args) {
  if (held_by != nullptr) {
    std::string text;
    if (formatted(text, format, args) && !text.empty() && !held_by->hold(text.data(), text.size()))
      console_print(text.data(), text.size());
    return;
  }
  std::vprintf(format, args);
  if (refresh) curses_refresh();
}

void print(const char* format, ...) {  // NOLINT(cert-dcl50-cpp): printf formats
  va_list args;
  va_start(args, format);
  emit(false, format, args);
  va_end(args);
}

constexpr bool is_line_end(int c) { return c == '\n' || c == '\r'; }

// A key typed on the terminal. Key mode is on for the read (the menu holds it all along,
// so keys typed early are not gathered into a line or echoed either).
int terminal_key() {
  if (input_ended) return -1;
  KeyReads keys;
  const int c = terminal_read_byte();
  if (c < 0 || terminal_is_end_key(c)) {
    input_ended = true;
    return -1;
  }
  // The rest of the key's line, as far as it has arrived.
  for (int rest = c; !is_line_end(rest);) {
    rest = terminal_read_arrived();
    if (rest < 0) break;
  }
  return c;
}

// Reads one line of standard input, handing each character but the newline to take.
// False at the end of input when nothing was read.
template <typename Take>
bool read_line_by_character(Take take) {
  std::fflush(stdout);
  const bool terminal = stdin_is_terminal();
  if (terminal && input_ended) return false;
  if (terminal) terminal_lines_enter();
  bool any = false;
  int c;
  while ((c = terminal ? terminal_read_byte() : std::getchar()) >= 0) {
    any = true;
    if (c == '\n') break;
    take(static_cast<char>(c));
  }
  if (terminal) {
    terminal_lines_leave();
    if (c < 0) input_ended = true;
  }
  return any;
}

}  // namespace

void console_check_output() {
  stdout_untranslated();
  check_standard_output();
}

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
  for (int i = 0; i < clear_lines; ++i) print("\n");
}

void moveto(int /*x*/, int /*y*/) {}

void curses_refresh() { std::fflush(stdout); }

void say(const char* format, ...) {  // NOLINT(cert-dcl50-cpp): the messages are printf formats
  va_list args;
  va_start(args, format);
  emit(true, format, args);
  va_end(args);
}

void console_print(const char* text, size_t n) {
  std::fwrite(text, 1, n, stdout);
  curses_refresh();
}

size_t console_print_batch() { return stdout_is_terminal() ? 0 : 4096; }

void console_hold_for(Stream* output) { held_by = output; }

void report_read_error(const char* filename) { say(read_error_message, filename); }

void report_write_error(const char* filename, const char* alert) {
  say(write_error_message, alert, filename);
}

int getcharacter() {
  std::fflush(stdout);
  if (stdin_is_terminal()) return terminal_key();
  int c = std::getchar();
  return c == EOF ? -1 : c;
}

void press_key() {
  if (!interactive) return;
  say("%s", press_key_prompt);
  getcharacter();
}

bool read_line(char* buf, size_t size) {
  size_t n = 0;
  const bool any = read_line_by_character([&](char c) {
    if (n + 1 < size) buf[n++] = c;
  });
  buf[n] = '\0';
  return any;
}

bool read_decimal_line(int64_t& value) {
  DecimalScan scan;
  if (!read_line_by_character([&](char c) { scan.add(c); })) return false;
  value = scan.value();
  return true;
}

void print_ruler() { print("0%%..............................................100%%\n"); }

void update_progress(int mode) {
  if (mode == 0) {
    num_calls = 0;
    print("  ");
    return;
  }
  ++num_calls;
  if (num_calls % ticks_per_mark == 0) {
    say(progress_mark, (num_calls / ticks_per_mark) * 10);
  }
}

void start_progress() {
  print_ruler();
  update_progress(0);
}

void advance_progress(int64_t done, int64_t& next, int64_t step) {
  while (done > next) {
    update_progress(1);
    next += step;
  }
}

bool next_tick_marks() { return (num_calls + 1) % ticks_per_mark == 0; }

KeyReads::KeyReads() : entered_(stdin_is_terminal() && terminal_keys_enter()) {}

KeyReads::~KeyReads() {
  if (entered_) terminal_keys_leave();
}

}  // namespace veldor
