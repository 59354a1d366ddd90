// The reader's recognisers of the program's own frame, for the assembly index: the section
// line and its fields, the cut lines and the banner, the size header, a number after its mark.
#pragma once

#include <cstdint>
#include <string_view>

namespace veldor {

// The kinds of frame line the encoder writes around the data.
enum class FrameLine { none, begin_cut, end_cut, section_line };

// What a line's text (trailing blanks and tabs removed) is of the frame: a cut line, or a
// section line (it ends with the banner).
FrameLine frame_line(std::string_view text);

// The fields of a section line's text (trimmed, ending with the banner).
struct SectionFields {
  std::string_view name;  // the text before the last "   section ", trailing blanks removed
  int64_t number = 0;
  int64_t total = 0;
};
// True when the text's number and total can be read; `fields.name` points into `text`.
bool section_line_fields(std::string_view text, SectionFields& fields);

// The number that ends `text` right after `mark`: 1 to 18 decimal digits, or exactly 8
// hexadecimal ones (a CRC-32); -1 when the text does not end so.
int64_t value_after_mark(std::string_view text, std::string_view mark, bool hex);

// The decoded size of a size header, from its text before the newline (read whole, not
// trimmed), or -1.
int64_t size_header_number(std::string_view text);

}  // namespace veldor
