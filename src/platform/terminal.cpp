// The terminal and the standard streams: whether they are a terminal, and how they are set up.
#include "platform/terminal.h"

#include <cstdio>

#include "platform/os.h"

namespace veldor {

bool stdin_is_terminal() {
  static const bool terminal = os_is_terminal(0);
  return terminal;
}

bool stdout_is_terminal() { return os_is_terminal(1); }

void stdout_untranslated() { os_binary_stdout(); }

void open_closed_standard_streams() { os_open_closed_standard_streams(); }

void check_standard_output() { os_check_standard_output(); }

bool standard_output_failed() {
  const bool flush_failed = std::fflush(stdout) != 0;
  return os_standard_output_write_failed() || flush_failed || std::ferror(stdout) != 0;
}

}  // namespace veldor
