// The terminal and the standard streams: whether they are a terminal, and how they are set up.
#pragma once

namespace veldor {

bool stdin_is_terminal();
bool stdout_is_terminal();

// Opens /dev/null on each of standard input, output and error that is closed, so that no
// file opened later takes descriptor 0, 1 or 2. Called at start-up, before any file is opened.
void open_closed_standard_streams();
// Sends what standard output writes through the checked writes of the file layer, so that
// a write that takes nothing counts as failed and every failure is remembered.
void check_standard_output();
// True when a write to standard output has failed; stdout is flushed first.
bool standard_output_failed();

}  // namespace veldor
