// --help and --version: they answer before anything else runs.
#include "driver/usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/long_options.h"
#include "driver/version.h"

namespace veldor {

int help_or_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Nothing after a lone "--" is an option, nor is the value of one.
    if (std::strcmp(argv[i], "--") == 0) return -1;
    if (takes_next_argument(argv[i])) {
      ++i;
      continue;
    }
    const char* text = nullptr;
    if (std::strcmp(argv[i], "--help") == 0) text = usage_text;
    if (std::strcmp(argv[i], "--version") == 0) text = version_line;
    if (text == nullptr) continue;
    // A full device or a closed standard output is a failure, not a help shown.
    bool written = std::fputs(text, stdout) >= 0;
    written = std::fflush(stdout) == 0 && written;
    return written ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  return -1;
}

}  // namespace veldor
