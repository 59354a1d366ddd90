// The console: standard output and standard input, and the screen hooks.
//
// Standard output is unbuffered on a terminal; otherwise it is buffered and flushed at
// every curses_refresh, before every read of standard input, after every progress mark
// and at exit, so that a program driving this one through pipes sees each prompt first.
//
// Which form of the command line runs decides where messages go and how they look, here
// alone: the short form prints everything on standard output as it is; the long form
// keeps standard output for data, and prints on standard error each failure (report) as
// "veldor: " and its text, and the other messages and progress marks only on a terminal
// and without --quiet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/printf_check.h"
#include "platform/stream.h"

namespace veldor {

// Sends standard output through checked writes: a failed write, or one that takes
// nothing, is remembered and never retried for ever; and it stores bytes as written (a
// newline is one LF on every system). Called first thing at start-up, before anything is
// written.
void console_check_output();
// Opens each closed standard stream on /dev/null and sets standard output's buffering;
// called at start-up before any file is opened.
void console_init();
// True when something written to standard output was lost: the run's exit status
// then says so. Flushes standard output first.
bool console_output_lost();

// From here on, messages take the long form's way (see above); `quiet` drops the ones that
// are not failures. Called before anything is printed.
void console_use_long_form(bool quiet);
// True once console_use_long_form was called.
bool console_long_form();
// At exit: a line end on the stream that carries the messages, when it is a terminal and
// the last character printed there was not one, so that the shell's prompt starts a line.
void console_finish();

// Prints 24 newlines: the old contents scroll out of sight.
void clearscr();
// Where a screen console would move the cursor; no effect on this one.
void moveto(int x, int y);
// Brings the console up to date: flushes standard output.
void curses_refresh();
// Prints a message as printf does, then curses_refresh: one call for both.
void say(const char* format, ...) VELDOR_PRINTF(1, 2);
// A failure's message: as say prints it in the short form. In the long form always
// shown, on standard error, every line of it on its own as "veldor: " and its text (bells,
// blank lines and blanks at either end dropped); `err`, when not 0, is the errno of the
// system call that failed, whose reason ends the last line (": " and strerror) in place of
// a final "!" or ".".
void report(int err, const char* format, ...) VELDOR_PRINTF(2, 3);
// The usage error of the long form: "veldor: " and the text, then the line that points to
// --help, on standard error.
void report_usage_error(const char* format, ...) VELDOR_PRINTF(1, 2);
// In the long form, from here on every line of a failure carries what `place` returns
// after "veldor: " (where the failure was met); nullptr ends that.
using FailurePlace = std::string (*)();
void console_failure_place(FailurePlace place);
// While one lives, nothing is printed: neither messages nor failures nor progress (the
// trial decodes of a rebuild, whose findings are reported as one line of their own).
class ConsoleMute {
 public:
  ConsoleMute();
  ~ConsoleMute();
  ConsoleMute(const ConsoleMute&) = delete;
  ConsoleMute& operator=(const ConsoleMute&) = delete;
};

// While one lives, until take(), the long form's failure lines are kept instead of printed:
// a decode that a rebuild may replace, whose failures then do not stand.
class FailureHold {
 public:
  FailureHold();
  ~FailureHold();
  FailureHold(const FailureHold&) = delete;
  FailureHold& operator=(const FailureHold&) = delete;
  // Ends the hold: the lines kept, as they would have been printed.
  std::string take();
  // Prints lines that a hold kept.
  static void print(const std::string& lines);

 private:
  std::string held_;
  std::string* outer_;
  bool holding_ = true;
};

// Prints text as it stands and flushes it, now: the printer of an output's writer thread,
// which takes the console's text (Stream::write_behind).
void console_print(const char* text, size_t n);
// The least console text that an output's writer thread prints in one piece: on a terminal
// every message shows as soon as it may; elsewhere pieces of a few kilobytes save a write
// for every message.
size_t console_print_batch();
// "Error reading input file NAME": a read of an input failed, with errno `err` (0: unknown).
void report_read_error(const char* filename, int err = 0);
// "Error writing to output file NAME", with `alert` in front ("" for none; the encoder
// rings the bell twice): a write, or the close, of an output failed, with errno `err`.
void report_write_error(const char* filename, const char* alert, int err = 0);
// The next character of standard input (0 to 255), or -1 at its end. On a terminal the
// key is taken as it is typed, and what has already arrived of the rest of its line is
// discarded, up to and including the line end (LF or CR); nothing waits for more, and
// lines typed ahead are kept. From a pipe or file every character is read, line ends too.
int getcharacter();
// "Press any key to continue..." and one key, only while interactive is on.
void press_key();
// Reads one line of standard input without its newline into buf (size > 1). A line
// longer than size - 1 characters keeps its first size - 1 and the rest is discarded.
// Returns false at the end of input when nothing was read.
bool read_line(char* buf, size_t size);
// Reads one line of standard input, of any length, and gives its whole decimal value
// (decimal_value). A last line without its newline counts like any other. Returns false,
// value unchanged, at the end of input when nothing was read.
bool read_decimal_line(int64_t& value);

// Prints the ruler line that heads a progress meter: "0%", 46 dots, "100%".
void print_ruler();
// mode 0 resets the meter (and prints two spaces); any other mode is one tick, and
// every fifth tick prints its mark ("  10%", "  20%", ...).
void update_progress(int mode);
// Starts a progress meter: the ruler, then the meter reset.
void start_progress();
// Ticks the meter once for every `step` by which `done` has passed `next`, moving `next`
// on past it: with step a fiftieth of the total, the meter reaches 100% at the end.
void advance_progress(int64_t done, int64_t& next, int64_t step);
// True when the next tick prints its mark.
bool next_tick_marks();

// While one lives, a terminal standard input hands over each key as it is typed (see
// getcharacter); whole-line reads still get the terminal's own settings. The menu holds
// one for as long as it runs. Nothing changes when standard input is no terminal.
class KeyReads {
 public:
  KeyReads();
  ~KeyReads();
  KeyReads(const KeyReads&) = delete;
  KeyReads& operator=(const KeyReads&) = delete;

 private:
  bool entered_ = false;
};

}  // namespace veldor
