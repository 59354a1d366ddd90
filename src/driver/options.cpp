// The command line: the options pass and the command scan.
#include "driver/options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/settings.h"
#include "base/text.h"

namespace veldor {
namespace {

constexpr const char* unknown_message = "Disregarding unknown parameter %c\n";

int start = 1;  // the next argument the command scan looks at; never reset

char option_letter(const char* arg) {
  return static_cast<char>(ascii_upper(static_cast<unsigned char>(arg[1])));
}

// A byte count from the environment variable `name` into `setting`, when it holds one.
void read_byte_count(const char* name, int64_t& setting) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return;
  char* end = nullptr;
  const long long bytes = std::strtoll(value, &end, 10);
  if (*end == '\0' && bytes >= 0) setting = bytes;
}

}  // namespace

void read_tuning() {
  read_byte_count("VELDOR_WRITE_BEHIND_MIN", write_behind_min);
  read_byte_count("VELDOR_SPLIT_THREADS_MIN", split_threads_min);
  read_byte_count("VELDOR_RECOVERY_MEMORY", recovery_memory);
}

int get_parameters(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') continue;
    switch (char letter = option_letter(arg)) {
      case 'C': {
        int64_t value = decimal_value(arg + 2);
        if (value >= cells_min && value <= cells_max) cells_per_line = static_cast<int>(value);
        break;
      }
      case 'D':
      case 'E':
        interactive = flag_off;
        break;
      case 'M':
        multiple_input = flag_on;
        multiple_output = flag_on;
        break;
      case 'O':
        overwrite = flag_on;
        break;
      case 'R':
        ext_set = flag_on;
        table_output = flag_on;
        break;
      case 'S': {
        int64_t value = decimal_value(arg + 2);
        if (value >= 1 && value <= max_size_option_max) max_size = static_cast<int32_t>(value);
        break;
      }
      case 'T':
        table_output = flag_on;
        break;
      case 'X':
        xx_set = flag_on;
        break;
      default:
        say(unknown_message, letter);
        break;
    }
  }
  return 0;
}

int process_command_line(int argc, char** argv, char* infilename) {
  for (int i = start; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') continue;
    char letter = option_letter(arg);
    if (letter != 'E' && letter != 'D') continue;
    // The name is held whole; one character past the limit marks it as too long.
    size_t len = strnlen(arg + 2, name_max + 1);
    std::memcpy(infilename, arg + 2, len);
    infilename[len] = '\0';
    start = i + 1;
    return letter == 'E' ? action_encode : action_decode;
  }
  return action_none;
}

}  // namespace veldor
