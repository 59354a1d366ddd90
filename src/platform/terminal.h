// The terminal: whether the standard streams are one, and how standard output stores bytes.
#pragma once

namespace veldor {

bool stdin_is_terminal();
bool stdout_is_terminal();

// Standard output stores what the program writes as it is: a newline stays one LF on every
// system, as the program prints it. Called once at start-up, before any output.
void stdout_untranslated();

}  // namespace veldor
