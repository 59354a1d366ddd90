// The terminal: whether the standard streams are one.
#include "platform/terminal.h"

#include <unistd.h>

namespace veldor {

bool stdin_is_terminal() {
  static const bool terminal = isatty(STDIN_FILENO) != 0;
  return terminal;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace veldor
