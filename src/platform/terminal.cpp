// The terminal: whether the standard streams are one, and how standard output stores bytes.
#include "platform/terminal.h"

#include "platform/os.h"

namespace veldor {

bool stdin_is_terminal() {
  static const bool terminal = os_is_terminal(0);
  return terminal;
}

bool stdout_is_terminal() { return os_is_terminal(1); }

void stdout_untranslated() { os_binary_stdout(); }

}  // namespace veldor
