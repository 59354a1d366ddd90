// The terminal and the standard streams: whether they are a terminal, and how they are set up.
#pragma once

namespace veldor {

bool stdin_is_terminal();

// Key reads on a terminal standard input. In key mode the terminal hands over each key
// as it is typed, without echo, instead of gathering a line; Ctrl-C still interrupts. The
// terminal's own settings come back when the last holder leaves, for each whole-line read,
// at exit, and when a signal ends or stops the program (key mode returns on continuing).
// Enter and leave pair up and may nest. False when standard input's settings cannot be
// had: the terminal is left as it is.
bool terminal_keys_enter();
void terminal_keys_leave();
// While a whole line is read in key mode: the terminal's own settings, then key mode again.
void terminal_lines_enter();
void terminal_lines_leave();
// The next byte from standard input, waiting for it; -1 at its end or on an error.
int terminal_read_byte();
// A byte that has already arrived, or -1 when there is none: never waits.
int terminal_read_arrived();
// True for the end-of-file key (Ctrl-D) read in key mode, when the terminal's own
// settings gather lines: that key then means the end of input, as it does for a line.
bool terminal_is_end_key(int c);

bool stdout_is_terminal();
bool stderr_is_terminal();

// Standard output stores what the program writes as it is: a newline stays one LF on every
// system, as the program prints it. Called once at start-up, before any output.
void stdout_untranslated();
// The same for standard error, where the long form's messages go.
void stderr_untranslated();
// Opens /dev/null on each of standard input, output and error that is closed, so that no
// file opened later takes descriptor 0, 1 or 2. Called at start-up, before any file is opened.
void open_closed_standard_streams();
// True when standard input (0), output (1) or error (2) was closed as the program started
// (open_closed_standard_streams then gave it /dev/null, which is not what the user named).
bool standard_stream_was_closed(int which);
// Sends what standard output writes through the checked writes of the file layer, so that
// a write that takes nothing counts as failed and every failure is remembered.
void check_standard_output();
// True when a write to standard output has failed; stdout is flushed first.
bool standard_output_failed();

}  // namespace veldor
