// The console: standard output and standard input, and the screen hooks.
#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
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
constexpr const char* program_prefix = "veldor: ";
constexpr const char* try_help_line = "Try 'veldor --help' for more information.\n";

constexpr int clear_lines = 24;

int num_calls = 0;  // ticks since the meter was last reset
constexpr int ticks_per_mark = 5;

// A terminal standard input that has ended: every later read ends at once, as a stream's
// end does.
bool input_ended = false;

// The long form runs: messages go to standard error (see console.h).
bool long_form = false;
FailurePlace failure_place = nullptr;  // what each failure line names after the prefix
bool quiet = false;
// The last character printed on the stream that carries the messages.
char last_printed = '\n';

// The stream that carries the messages: standard output, or in the long form standard error.
FILE* message_stream() { return long_form ? stderr : stdout; }

// Nothing at all is printed while a ConsoleMute lives.
int mutes = 0;
// The long form's failure lines go here instead while a FailureHold lives.
std::string* held_failures = nullptr;

// Whether the messages that are not failures are shown.
bool info_shown() { return mutes == 0 && (!long_form || (!quiet && stderr_is_terminal())); }

void put_text(const char* text, size_t n) {
  if (n == 0) return;
  std::fwrite(text, 1, n, message_stream());
  last_printed = text[n - 1];
}

// Everything the console prints comes here: queued behind an output's writer thread while
// one takes the console's text, else printed, and flushed with `refresh`.
void emit(bool refresh, const char* format, va_list args) {
  if (!info_shown()) return;
  std::string text;
  if (!formatted(text, format, args) || text.empty() ||
      queue_console_text(text.data(), text.size()))
    return;
  put_text(text.data(), text.size());
  if (refresh) curses_refresh();
}

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One line of a failure's text as the long form prints it: without bells and the blanks at
// either end; with `reason` in place of a final "!" or ".". Nothing for a blank line.
void print_failure_line(std::string line, const char* reason) {
  std::erase(line, '\a');
  size_t first = 0;
  while (first < line.size() && is_blank(line[first])) ++first;
  size_t last = line.size();
  while (last > first && is_blank(line[last - 1])) --last;
  line = line.substr(first, last - first);
  if (line.empty()) return;
  if (reason != nullptr) {
    if (line.back() == '!' || line.back() == '.') line.pop_back();
    line += ": ";
    line += reason;
  }
  // A failure starts a line of its own, also after a progress line.
  if (last_printed != '\n' && held_failures == nullptr) put_text("\n", 1);
  if (failure_place != nullptr) line.insert(0, failure_place());
  line.insert(0, program_prefix);
  line += '\n';
  if (held_failures != nullptr) {
    *held_failures += line;
    return;
  }
  put_text(line.data(), line.size());
}

// A failure's text, formatted, in the long form.
void print_failure(const std::string& text, int err) {
  std::fflush(stdout);
  // The reason goes on the last line that holds anything.
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || is_blank(text[end - 1]) || text[end - 1] == '\a'))
    --end;
  const size_t last_start = text.rfind('\n', end == 0 ? 0 : end - 1);
  const size_t reason_at = last_start == std::string::npos ? 0 : last_start + 1;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    const bool with_reason = err != 0 && start == reason_at;
    print_failure_line(text.substr(start, stop - start),
                       with_reason ? std::strerror(err) : nullptr);
    start = stop + 1;
  }
  std::fflush(stderr);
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
  wait_console_text();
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

void console_use_long_form(bool be_quiet) {
  long_form = true;
  quiet = be_quiet;
  stderr_untranslated();
}

bool console_long_form() { return long_form; }

void console_finish() {
  const bool terminal = long_form ? stderr_is_terminal() : stdout_is_terminal();
  if (terminal && last_printed != '\n') put_text("\n", 1);
  std::fflush(message_stream());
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

void curses_refresh() { std::fflush(message_stream()); }

void say(const char* format, ...) {  // NOLINT(cert-dcl50-cpp): the messages are printf formats
  va_list args;
  va_start(args, format);
  emit(true, format, args);
  va_end(args);
}

void report(int err, const char* format, ...) {  // NOLINT(cert-dcl50-cpp): printf formats
  va_list args;
  va_start(args, format);
  if (!long_form || mutes > 0) {
    emit(true, format, args);
  } else if (std::string text; formatted(text, format, args)) {
    wait_console_text();  // printed here, after the text that an output's writer still holds
    print_failure(text, err);
  }
  va_end(args);
}

void report_usage_error(const char* format, ...) {  // NOLINT(cert-dcl50-cpp): printf formats
  va_list args;
  va_start(args, format);
  std::string text;
  stderr_untranslated();  // it may come before the long form's console is set up
  if (formatted(text, format, args)) {
    text.insert(0, program_prefix);
    text += '\n';
    text += try_help_line;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
  va_end(args);
}

void console_failure_place(FailurePlace place) { failure_place = place; }

ConsoleMute::ConsoleMute() { ++mutes; }

ConsoleMute::~ConsoleMute() { --mutes; }

FailureHold::FailureHold() : outer_(held_failures) { held_failures = &held_; }

FailureHold::~FailureHold() {
  if (holding_) held_failures = outer_;
}

std::string FailureHold::take() {
  if (holding_) held_failures = outer_;
  holding_ = false;
  return std::move(held_);
}

void FailureHold::print(const std::string& lines) {
  if (held_failures != nullptr) {
    *held_failures += lines;
  } else if (!lines.empty()) {
    if (last_printed != '\n') put_text("\n", 1);
    put_text(lines.data(), lines.size());
    std::fflush(stderr);
  }
}

void console_print(const char* text, size_t n) {
  put_text(text, n);
  std::fflush(message_stream());
}

size_t console_print_batch() {
  const bool terminal = long_form ? stderr_is_terminal() : stdout_is_terminal();
  return terminal ? 0 : 4096;
}

void report_read_error(const char* filename, int err) { report(err, read_error_message, filename); }

void report_write_error(const char* filename, const char* alert, int err) {
  report(err, write_error_message, alert, filename);
}

int getcharacter() {
  wait_console_text();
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
