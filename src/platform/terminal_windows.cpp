// The terminal and the standard streams on Windows: whether they are a console, key reads
// (the console's input modes), and how the streams are set up.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/terminal.h"

namespace veldor {
namespace {

constexpr int end_of_input_key = 26;  // Ctrl-Z, which ends a console's input

HANDLE input() { return GetStdHandle(STD_INPUT_HANDLE); }

bool is_console(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

DWORD own_mode = 0;  // the console's input mode as the program found it
DWORD key_mode = 0;  // the same without line gathering and echo
bool mode_taken = false;
int key_holders = 0;          // key mode is held while this is above 0
volatile LONG keys_on = 0;    // key_mode is on the console now
volatile LONG lines_now = 0;  // a whole-line read has the own mode on

void apply(DWORD mode) { SetConsoleMode(input(), mode); }

// Ctrl-C and the console's closing end the program: the console gets its own mode back
// first, then the next handler (the system's) ends the program as usual.
BOOL WINAPI restore_on_event(DWORD /*event*/) {
  if (keys_on != 0) apply(own_mode);
  return FALSE;
}

void restore_at_exit() {
  if (keys_on != 0) apply(own_mode);
  keys_on = 0;
}

bool take_mode() {
  if (mode_taken) return true;
  if (!GetConsoleMode(input(), &own_mode)) return false;
  // Ctrl-C stays a signal (processed input); keys come one by one, unechoed.
  key_mode = own_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  mode_taken = true;
  SetConsoleCtrlHandler(restore_on_event, TRUE);
  std::atexit(restore_at_exit);
  return true;
}

// One byte as the console or file gives it; -1 at the end or on an error.
int read_one() {
  unsigned char byte = 0;
  DWORD got = 0;
  if (!ReadFile(input(), &byte, 1, &got, nullptr) || got != 1) return -1;
  return byte;
}

}  // namespace

bool stdin_is_terminal() {
  static const bool terminal = is_console(input());
  return terminal;
}

bool terminal_keys_enter() {
  if (!take_mode()) return false;
  if (key_holders++ == 0) {
    keys_on = 1;
    apply(key_mode);
  }
  return true;
}

void terminal_keys_leave() {
  if (key_holders == 0 || --key_holders > 0) return;
  keys_on = 0;
  apply(own_mode);
}

void terminal_lines_enter() {
  if (keys_on == 0) return;
  keys_on = 0;
  lines_now = 1;
  apply(own_mode);
}

void terminal_lines_leave() {
  if (lines_now == 0) return;
  lines_now = 0;
  keys_on = 1;
  apply(key_mode);
}

// A line the console gathered ends in CR LF: the CR is dropped, so that the line ends as
// on every other system, and Ctrl-Z there ends the input. In key mode Enter is a CR alone
// and every byte comes as typed.
int terminal_read_byte() {
  const bool lines = keys_on == 0;
  for (;;) {
    const int c = read_one();
    if (lines && c == '\r') continue;
    if (lines && c == end_of_input_key) return -1;
    return c;
  }
}

// Events that carry no character (a key let go, a mouse move, Shift alone) are taken out
// of the way; a character that has arrived is read.
int terminal_read_arrived() {
  HANDLE h = input();
  DWORD waiting = 0;
  while (GetNumberOfConsoleInputEvents(h, &waiting) && waiting > 0) {
    INPUT_RECORD event;
    DWORD got = 0;
    if (!PeekConsoleInputA(h, &event, 1, &got) || got == 0) return -1;
    if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown &&
        event.Event.KeyEvent.uChar.AsciiChar != 0)
      return terminal_read_byte();
    if (!ReadConsoleInputA(h, &event, 1, &got)) return -1;
  }
  return -1;
}

bool terminal_is_end_key(int c) {
  return keys_on != 0 && (own_mode & ENABLE_LINE_INPUT) != 0 && c == end_of_input_key;
}

bool stdout_is_terminal() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool stderr_is_terminal() { return is_console(GetStdHandle(STD_ERROR_HANDLE)); }

void stdout_untranslated() { _setmode(_fileno(stdout), _O_BINARY); }

void stderr_untranslated() { _setmode(_fileno(stderr), _O_BINARY); }

// A program started without a standard stream has no handle there, and the handles this
// program opens never become one: there is nothing to fill in.
void open_closed_standard_streams() {}

bool standard_stream_was_closed(int which) {
  static constexpr DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (which < 0 || which > 2) return false;
  HANDLE h = GetStdHandle(ids[which]);
  return h == nullptr || h == INVALID_HANDLE_VALUE;
}

// The C runtime reports a write to standard output that takes nothing as an error (its
// stream's error flag), so standard output needs no checked writes of its own here.
void check_standard_output() {}

bool standard_output_failed() {
  const bool flush_failed = std::fflush(stdout) != 0;
  return flush_failed || std::ferror(stdout) != 0;
}

}  // namespace veldor
