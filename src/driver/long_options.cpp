// The long form of the command line, for scripts and pipes: its options, usage errors and run.
#include "driver/long_options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/overwrite.h"
#include "base/settings.h"
#include "decoder/assemble.h"
#include "driver/options.h"
#include "encoder/encoder.h"
#include "encoder/recovery_sections.h"
#include "format/tables.h"
#include "platform/os.h"
#include "platform/standard_streams.h"

namespace veldor {
namespace {

// The usage errors' texts.
constexpr const char* unknown_option = "unknown option '%s'";
// Reached for a single dash with letters after it. A lone "-" is an operand, so it doesn't get
// this text.
constexpr const char* short_option = "unknown option '%s' (the long form takes long options only)";
constexpr const char* needs_value = "option '--%s' needs a value";
constexpr const char* takes_no_value = "option '--%s' takes no value";
constexpr const char* bad_size =
    "invalid size '%s' (1 to 2147483647, or with K, M or G: up to 2047M)";
constexpr const char* bad_cells = "invalid number of cells '%s' (1 to 19)";
constexpr const char* bad_percent = "invalid recovery percent '%s' (1 to 100)";
// The conversions must match the call in check_slices in order and width: size as long long, cells
// as int, the name, then the smallest size as long long.
constexpr const char* no_slice =
    "a size of %lld with %d cells leaves no room for a recovery section of '%s' (the "
    "smallest --size that fits is %lld)";
constexpr const char* empty_value = "option '--%s' needs a value that is not empty";
constexpr const char* no_command = "no command: give --encode or --decode";
constexpr const char* two_commands = "--encode and --decode do not go together";
constexpr const char* other_command = "option '--%s' belongs to --encode";
constexpr const char* decode_command = "option '--%s' belongs to --decode";
constexpr const char* no_operand = "no file to %s";
constexpr const char* stdin_twice = "standard input ('-') given twice";
constexpr const char* name_one_operand = "--name names one file, but %zu are given";
constexpr const char* bad_name =
    "invalid --name '%s' (not empty, no '/' or '\\', no control characters, no trailing blanks)";
constexpr const char* output_one_operand =
    "--output with --encode names one file, but %zu are given";
constexpr const char* output_split = "--output and --split do not go together";
constexpr const char* stdin_needs_name = "encoding standard input ('-') needs --name";
// Failures of the run.
constexpr const char* stdin_failed = "Error reading input file %s\n";
constexpr const char* copy_failed = "Error copying standard input to a temporary file\n";

// How an option gets its value: `none` refuses "=", even with nothing after it; `next` takes
// "=VALUE" or else the following argument; `equals_only` has an optional value that must be
// attached, so in "--table FILE" the word FILE is an operand.
enum class Value { none, next, equals_only };
// The command an option belongs to. parse only records the option's name; check compares it with
// the command, so options may stand before --encode or --decode.
enum class For { both, encode, decode };

struct Option {
  const char* name;
  Value value;
  For command;
};

// Each name here is matched again as text in take_flag or take_value. An entry added here alone
// would be accepted and then have no effect.
constexpr Option options[] = {
    {"encode", Value::none, For::both},
    {"decode", Value::none, For::both},
    {"overwrite", Value::none, For::both},
    {"quiet", Value::none, For::both},
    {"xx", Value::none, For::both},
    {"output", Value::next, For::both},
    {"split", Value::none, For::encode},
    {"size", Value::next, For::encode},
    {"recovery", Value::next, For::encode},
    {"cells", Value::next, For::encode},
    {"table", Value::equals_only, For::encode},
    {"write-table", Value::none, For::encode},
    {"name", Value::next, For::encode},
    {"list", Value::none, For::decode},
};

// An option of the table by the name between "--" and "=" (or the end); nullptr for none.
const Option* find_option(const char* arg) {
  // Skips the two dashes without testing them, so callers must have made sure that `arg` starts
  // with "--".
  const char* name = arg + 2;
  const size_t len = std::strcspn(name, "=");
  for (const Option& option : options) {
    // The lengths must agree first, so abbreviations are not accepted: "--out" has length 3 and
    // doesn't match "output", while "--size=5M" is compared as "size".
    if (std::strlen(option.name) == len && std::strncmp(option.name, name, len) == 0)
      return &option;
  }
  return nullptr;
}

// What the command line asks for.
struct Request {
  bool encode = false;
  bool decode = false;
  bool overwrite = false;
  bool quiet = false;
  bool xx = false;
  bool split = false;
  bool write_table = false;
  // Stays separate from `table_file` because --table may come without a file: then this is true
  // and `table_file` is nullptr.
  bool table = false;
  const char* table_file = nullptr;
  const char* output = nullptr;
  const char* name = nullptr;
  int32_t size = 0;  // 0: not given
  int cells = 0;     // 0: not given
  int recovery = 0;  // percent; 0: not given
  bool list = false;
  // Points to a name in the options table. When several such options are given, the last one is
  // kept and named in the error.
  const char* encode_option = nullptr;  // an option of --encode alone that was given
  const char* decode_option = nullptr;  // an option of --decode alone that was given
  // Pointers into argv, not copies, in the order given.
  std::vector<const char*> operands;
};

// A decimal number of digits alone, at most `most`; -1 for anything else.
int64_t plain_number(const char* text, size_t& used, int64_t most) {
  int64_t value = 0;
  // On success `used` is the index of the first character that is not a digit. Text after the
  // number is no error here, so each caller must look at text[used] itself.
  used = 0;
  while (text[used] >= '0' && text[used] <= '9') {
    value = value * 10 + (text[used] - '0');
    // Tested after each digit, so `value` is at most `most` before it is multiplied by ten. With
    // the limits used here the product fits in 64 bits however long the digit string is.
    if (value > most) return -1;
    ++used;
  }
  return used == 0 ? -1 : value;
}

// --size's value: N, or N followed by K, M or G; the product from 1 to 2147483647.
int32_t size_value(const char* text) {
  constexpr int64_t most = 2147483647;
  size_t used;
  const int64_t n = plain_number(text, used, most);
  // Covers both a size of 0 and the -1 of plain_number.
  if (n < 1) return -1;
  int64_t unit = 1;
  switch (text[used]) {
    case '\0':
      break;
    case 'K':
      unit = 1024;
      break;
    case 'M':
      unit = int64_t{1024} * 1024;
      break;
    case 'G':
      unit = int64_t{1024} * 1024 * 1024;
      break;
    default:
      return -1;
  }
  // Refuses text after the unit letter, as in "10KB". The test of `unit` must come first: without
  // a letter, text[used] is the terminator and text[used + 1] would lie past the end of the
  // string.
  if (unit > 1 && text[used + 1] != '\0') return -1;
  // Divides the limit rather than multiplying first. For M, most / unit is 2047, so "2047M" gives
  // 2146435072 and "2048M" is refused; for G it is 1, so "2G" is refused.
  return n > most / unit ? -1 : static_cast<int32_t>(n * unit);
}

// --name's value: a name that the begin line can carry and the outputs derive from.
bool good_name(const char* name) {
  // Must come before the look at the last character, where a length of 0 would make the index wrap
  // around.
  if (*name == '\0') return false;
  // Read as unsigned so that bytes from 128 up, as in UTF-8 names, are not taken for control
  // characters.
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p < ' ' || *p == 127) return false;
  }
  const char last = name[std::strlen(name) - 1];
  return last != ' ' && last != '\t';
}

// Takes one option's value into the request; false after the usage error.
bool take_value(Request& r, const Option& option, const char* value) {
  // A std::string, so that the comparisons below compare text and not pointers.
  const std::string name = option.name;
  if (name == "output" || name == "name" || name == "table") {
    // Reached by "--output=" and by an empty following argument alike.
    if (*value == '\0') {
      report_usage_error(empty_value, option.name);
      return false;
    }
    (name == "output" ? r.output : name == "name" ? r.name : r.table_file) = value;
  } else if (name == "size") {
    r.size = size_value(value);
    if (r.size < 0) {
      report_usage_error(bad_size, value);
      return false;
    }
  } else if (name == "cells") {
    size_t used;
    const int64_t n = plain_number(value, used, cells_max);
    if (n < cells_min || value[used] != '\0') {
      report_usage_error(bad_cells, value);
      return false;
    }
    r.cells = static_cast<int>(n);
  } else if (name == "recovery") {
    size_t used;
    const int64_t n = plain_number(value, used, 100);
    // The second test catches trailing text: "10%" gives n = 10 and used = 2, and value[2] is "%",
    // so it is refused.
    if (n < 1 || value[used] != '\0') {
      report_usage_error(bad_percent, value);
      return false;
    }
    r.recovery = static_cast<int>(n);
  }
  return true;
}

// Takes one option without a value into the request.
void take_flag(Request& r, const std::string& name) {
  if (name == "encode") r.encode = true;
  if (name == "decode") r.decode = true;
  if (name == "overwrite") r.overwrite = true;
  if (name == "quiet") r.quiet = true;
  if (name == "xx") r.xx = true;
  if (name == "split") r.split = true;
  if (name == "write-table") r.write_table = true;
  if (name == "table") r.table = true;
  if (name == "list") r.list = true;
}

// Reads the arguments into the request; false after the first usage error.
bool parse(int argc, char** argv, Request& r) {
  // Set by the first "--". From then on each argument is an operand, even one that starts with
  // dashes.
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!operands_only && std::strcmp(arg, "--") == 0) {
      operands_only = true;
      continue;
    }
    if (operands_only || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
      r.operands.push_back(arg);
      continue;
    }
    if (arg[1] != '-') {
      report_usage_error(short_option, arg);
      return false;
    }
    const Option* option = find_option(arg);
    if (option == nullptr) {
      // Cut at the "=", so the message shows the option's name without its value.
      report_usage_error(unknown_option, std::string(arg, std::strcspn(arg, "=")).c_str());
      return false;
    }
    const char* equals = std::strchr(arg, '=');
    const char* value = equals != nullptr ? equals + 1 : nullptr;
    if (option->command == For::encode) r.encode_option = option->name;
    if (option->command == For::decode) r.decode_option = option->name;
    if (option->value == Value::none && value != nullptr) {
      report_usage_error(takes_no_value, option->name);
      return false;
    }
    // The next argument is taken whatever it looks like: "--output --quiet" names the output
    // "--quiet" and doesn't turn on quiet.
    if (option->value == Value::next && value == nullptr) {
      if (i + 1 >= argc) {
        report_usage_error(needs_value, option->name);
        return false;
      }
      value = argv[++i];
    }
    // Called for options with a value too. Names that take_flag doesn't know change nothing there,
    // and "table" needs both calls: the flag here and its file, if given, in take_value.
    take_flag(r, option->name);
    if (value != nullptr && !take_value(r, *option, value)) return false;
  }
  return true;
}

// With --recovery: a slice for the longest name that the recovery packets carry (D53.2);
// false after the usage error.
bool check_slices(const Request& r) {
  std::string longest;
  for (const char* operand : r.operands) {
    const std::string name = protected_name(r.name != nullptr ? r.name : operand);
    if (name.size() > longest.size()) longest = name;
  }
  // The request is checked before apply has changed any setting, so values not given are replaced
  // by the defaults here.
  const int cells = r.cells > 0 ? r.cells : default_cells_per_line;
  const int64_t size = r.size > 0 ? r.size : default_max_size;
  if (recovery_lines(cells, size, longest.size()) > 0) return true;
  report_usage_error(no_slice, static_cast<long long>(size), cells, longest.c_str(),
                     static_cast<long long>(recovery_size_for(cells, 1, longest.size())));
  return false;
}

// The checks of the request as a whole; false after the first usage error.
bool check(const Request& r) {
  if (!r.encode && !r.decode) {
    report_usage_error("%s", no_command);
    return false;
  }
  if (r.encode && r.decode) {
    report_usage_error("%s", two_commands);
    return false;
  }
  // Both commands together were refused above, so a decode that reaches this line has no --encode
  // to which the option could belong.
  if (r.decode && r.encode_option != nullptr) {
    report_usage_error(other_command, r.encode_option);
    return false;
  }
  if (r.encode && r.decode_option != nullptr) {
    report_usage_error(decode_command, r.decode_option);
    return false;
  }
  if (r.operands.empty()) {
    report_usage_error(no_operand, r.encode ? "encode" : "decode");
    return false;
  }
  // Counts operands by their text, so a "-" after "--" also means standard input.
  size_t dashes = 0;
  for (const char* operand : r.operands) dashes += std::strcmp(operand, "-") == 0 ? 1 : 0;
  if (dashes > 1) {
    report_usage_error("%s", stdin_twice);
    return false;
  }
  // The remaining rules concern encoding. With --decode, --output is passed on to assemble with
  // the pile, without a count of the operands here.
  if (!r.encode) return true;
  if (r.name != nullptr && r.operands.size() != 1) {
    report_usage_error(name_one_operand, r.operands.size());
    return false;
  }
  if (r.name != nullptr && !good_name(r.name)) {
    report_usage_error(bad_name, r.name);
    return false;
  }
  if (r.output != nullptr && r.operands.size() != 1) {
    report_usage_error(output_one_operand, r.operands.size());
    return false;
  }
  // --size and --recovery count as --split here because apply turns on multiple output for each of
  // the three.
  if (r.output != nullptr && (r.split || r.size > 0 || r.recovery > 0)) {
    report_usage_error("%s", output_split);
    return false;
  }
  // Since --name allows just one operand, this also means that standard input can't be encoded
  // together with other files.
  if (dashes > 0 && r.name == nullptr) {
    report_usage_error("%s", stdin_needs_name);
    return false;
  }
  return r.recovery == 0 || check_slices(r);
}

// The settings of the request, and the tables they choose.
void apply(const Request& r) {
  interactive = flag_off;
  if (r.overwrite) overwrite = flag_on;
  if (r.xx) xx_set = flag_on;
  // --size or --recovery alone is enough to split. Without --size, `max_size` keeps the value it
  // had.
  if (r.split || r.size > 0 || r.recovery > 0) {
    multiple_output = flag_on;
    if (r.size > 0) max_size = r.size;
  }
  if (r.cells > 0) cells_per_line = r.cells;
  if (r.table) {
    ext_set = flag_on;
    // --table also turns on what --write-table does, so the two need not be given together.
    table_output = flag_on;
    if (r.table_file != nullptr) external_table_name = r.table_file;
  }
  if (r.write_table) table_output = flag_on;
  if (r.encode) write_crc_line = flag_on;
  if (r.decode) exact_input_names = flag_on;
  if (r.output != nullptr && std::strcmp(r.output, "-") == 0) dash_is_standard_output = flag_on;
  if (r.encode) encode_name = r.name;
  read_tuning();
  // Comes after read_tuning and before the tables are built, so that the character set is settled
  // by then. It tests the setting, not the request.
  if (xx_set) char_set = xx_chars;
  build_uu_chars();
  build_table();
}

// Copies a name into a name buffer, one character past the limit when it is longer (the
// command then refuses it).
void copy_name(char* buffer, const char* name) {
  // Stops at name_max + 1 characters, so an overlong name is cut but still measures as too long.
  // The buffer needs room for name_max + 2 bytes, the terminator included.
  const size_t len = strnlen(name, name_max + 1);
  std::memcpy(buffer, name, len);
  buffer[len] = '\0';
}

// Standard input as a file (its copy when it is no regular file); no_file, with its failure
// reported, when it cannot be had.
FileHandle open_standard_input(const char* operand) {
  int err = 0;
  // Set by standard_input_file and used to choose the message: whether making the copy failed or
  // the input itself could not be had. The caller closes the handle that is returned.
  bool copying = false;
  const FileHandle file = standard_input_file(err, copying);
  if (file == no_file) {
    if (copying) {
      report(err, "%s", copy_failed);
    } else {
      report(err, stdin_failed, operand);
    }
  }
  return file;
}

// One operand's encode; 0 when it succeeded.
int run_operand(const Request& r, const char* operand) {
  // Static, so one pair of buffers serves each call. Both are filled anew for every operand, and
  // nothing may keep a pointer to them from one operand to the next.
  static char infilename[name_buffer_size];
  static char outfilename[name_buffer_size];
  copy_name(infilename, operand);
  // An empty output name stands for no --output.
  copy_name(outfilename, r.output != nullptr ? r.output : "");
  FileHandle standard_input = no_file;
  if (std::strcmp(operand, "-") == 0) {
    standard_input = open_standard_input(operand);
    if (standard_input == no_file) return -1;
    // The encoder gets the open handle through this global setting, not as a parameter.
    input_file = standard_input;
  }
  const int result = r.recovery > 0 ? encode_with_recovery(infilename, outfilename, r.recovery)
                                    : encode_file(infilename, outfilename);
  // Reset before the handle is closed, so that the next operand doesn't find a closed handle here.
  input_file = no_file;
  if (standard_input != no_file) {
    int ignored = 0;
    os_close(standard_input, ignored);
  }
  return result;
}

// The decode: the operands read as one pile, standard input among them; 0 when everything
// succeeded.
int decode_pile(const Request& r) {
  std::vector<PileOperand> pile;
  FileHandle standard_input = no_file;
  bool failed = false;
  for (const char* operand : r.operands) {
    if (std::strcmp(operand, "-") != 0) {
      guard_input(operand);
      pile.push_back({operand});
      continue;
    }
    standard_input = open_standard_input(operand);
    if (standard_input == no_file) {
      // The other operands are still decoded, but the result is a failure whatever assemble
      // returns.
      failed = true;
      continue;
    }
    pile.push_back({operand, standard_input});
  }
  // An empty pile means that standard input was the one operand and could not be had. That was
  // already reported, so assemble is not called.
  if (!pile.empty() && assemble(pile, r.output, r.list) != 0) failed = true;
  // The pile holds this handle, so it is closed only after assemble has returned.
  if (standard_input != no_file) {
    int ignored = 0;
    os_close(standard_input, ignored);
  }
  return failed ? 1 : 0;
}

}  // namespace

// One argument that starts with "--" is enough, wherever it stands, a bare "--" included. For an
// empty argument the first comparison fails, so nothing is read past its end.
bool is_long_form(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == '-') return true;
  }
  return false;
}

// Applies the same rule as parse: true just for a known `next` option without "=". "--size" gives
// true; "--size=5M", "--table" and unknown options give false.
bool takes_next_argument(const char* arg) {
  if (arg[0] != '-' || arg[1] != '-' || std::strchr(arg, '=') != nullptr) return false;
  const Option* option = find_option(arg);
  return option != nullptr && option->value == Value::next;
}

// Returns 2 for a usage error, before the console or any setting has been touched; otherwise
// EXIT_FAILURE when any part of the run failed, EXIT_SUCCESS when none did.
int run_long_form(int argc, char** argv) {
  Request r;
  if (!parse(argc, argv, r) || !check(r)) return 2;
  // Comes before console_init, so that the long form and --quiet are already known when the
  // console is set up.
  console_use_long_form(r.quiet);
  console_init();
  apply(r);
  bool failed = false;
  if (r.decode) {
    failed = decode_pile(r) != 0;
  } else {
    // A loop of its own, so that the later operands have gone through guard_input before the first
    // operand's output is written.
    for (const char* operand : r.operands) {
      if (std::strcmp(operand, "-") != 0) guard_input(operand);
    }
    for (const char* operand : r.operands) {
      // A failed operand doesn't stop the ones after it; it only decides the exit status.
      if (run_operand(r, operand) != 0) failed = true;
    }
  }
  // Output that was lost makes the run a failure even when each operand succeeded, so a script can
  // rely on the exit status.
  if (console_output_lost()) failed = true;
  console_finish();
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace veldor
