// The terminal: whether the standard streams are one.
#pragma once

namespace veldor {

bool stdin_is_terminal();
bool stdout_is_terminal();

}  // namespace veldor
