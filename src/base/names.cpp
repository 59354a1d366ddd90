// The file-name helpers: extensions, appending within the name limit.
#include "base/names.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/settings.h"
#include "platform/file_facts.h"

namespace veldor {
namespace {

constexpr const char* too_long_message = "\nFile name too long (the limit is %zu characters)!\n";

// The start of the file-name part: everything after the last "/" (on Windows also "\\" or
// a drive's ":").
char* name_part(char* filename) {
  // Dots in directory names must not count: for "a.b/c" this ends at "c", and a name ending in a
  // separator gives an empty part.
  char* part = filename;
  for (char* p = filename; *p != '\0'; ++p)
    if (ends_directory_part(*p)) part = p + 1;
  return part;
}

}  // namespace

// Cuts at the first dot, so "a.tar.uue" becomes "a."; with no dot, the terminator's place takes
// the dot, which needs a spare byte in the buffer.
void clear_extension(char* filename) {
  char* part = name_part(filename);
  char* dot = std::strchr(part, '.');
  if (!dot) dot = part + std::strlen(part);
  dot[0] = '.';
  dot[1] = '\0';
}

int no_extension(char* filename) {
  char* part = name_part(filename);
  char* dot = std::strchr(part, '.');
  if (!dot) {
    std::strcat(part, ".");
    return -1;
  }
  // A bare trailing dot still counts as no extension, so after -1 the caller can append one
  // directly.
  return dot[1] == '\0' ? -1 : 0;
}

const char* default_extension() { return xx_set ? "xxe" : "uue"; }

bool append_name(char* buf, const char* suffix) {
  size_t len = std::strlen(buf);
  size_t add = std::strlen(suffix);
  if (len + add > name_max) return false;
  // The extra byte copies the suffix's terminator too.
  std::memcpy(buf + len, suffix, add + 1);
  return true;
}

const char* section_number_prefix = "";

bool set_section_number(char* filename, int64_t section) {
  char number[40];
  // At most 8 prefix characters, 20 for the number and the terminator: 29 of the 40 bytes.
  std::snprintf(number, sizeof number, "%.8s%lld", section_number_prefix,
                static_cast<long long>(section));
  clear_extension(filename);
  return append_name(filename, number);
}

bool section_name(const char* name, int64_t section, char* out) {
  std::strcpy(out, name);
  return set_section_number(out, section);
}

void report_name_too_long() { report(0, too_long_message, name_max); }

bool refuse_long_name(const char* name) {
  if (std::strlen(name) <= name_max) return false;
  report_name_too_long();
  return true;
}

// Returns a view into the caller's text, empty when the name ends in a slash.
std::string_view last_component(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace veldor
