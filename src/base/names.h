// The file-name helpers: extensions, appending within the name limit.
#pragma once

#include <cstdint>
#include <string_view>

namespace veldor {

// Cuts a name after the first dot of its file-name part (adding a dot when it has
// none), ready for a new extension. May make the name one character longer.
void clear_extension(char* filename);
// -1 when the file-name part has no extension (a dot is appended when it has no dot at
// all); 0 when a dot is followed by at least one character.
int no_extension(char* filename);

// The extension of a name the program makes or completes: "uue", or "xxe" with the
// xxencode setting.
const char* default_extension();

// Appends `suffix` to the name in `buf` (a name buffer); false, with the name left as it
// was, when the result would be longer than the name limit.
bool append_name(char* buf, const char* suffix);
// Makes the section number the name's extension (NAME.7 from NAME.uue or NAME.6): false,
// with the name cut after its dot, when the result would be over the name limit.
bool set_section_number(char* filename, int64_t section);
// The name of section `section` of the run that `name` names: `name` copied into `out` (of
// name_buffer_size), with set_section_number. False as set_section_number.
bool section_name(const char* name, int64_t section, char* out);
// What set_section_number puts before the number: "" for data sections, "p" for the index
// run of a recovery set (NAME.p1).
extern const char* section_number_prefix;

// True, after the message saying so, when the name is longer than the name limit.
bool refuse_long_name(const char* name);
// The message for a name, given or made, that would be longer than the name limit.
void report_name_too_long();

// The part of a name after its last "/" or "\\": how a begin line's name names the output
// (D5), and what the recovery packets call the protected file.
std::string_view last_component(std::string_view name);

}  // namespace veldor
