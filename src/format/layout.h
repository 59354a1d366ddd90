// The layout of a section file: every fixed text and format the encoder writes and the
// decoder looks for, in one place, and the line-length rule they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/stream.h"

namespace veldor {

// Line reads take at most 254 characters, the newline among them: a 256-byte buffer
// read with a limit of 255, the last byte kept for the terminating zero.
inline constexpr int line_buffer_size = 256;
inline constexpr int line_read_limit = 255;

// The cells of a data line for n bytes: one for every started group of three bytes.
template <class Count>
constexpr Count cells_for(Count n) {
  return (n + 2) / 3;
}
// The characters a data line for n bytes takes, its newline counted as one: a count
// character, four characters for every cell, the newline.
constexpr int64_t data_line_length(int64_t n) { return 4 * cells_for(n) + 2; }

// Size header, first section only: the name as passed, the input length and the
// estimated encoded size (the second line's name field is a single space).
inline constexpr const char* size_header_format = "\n%12s:  decoded size: %lld\n";
inline constexpr const char* encoded_size_format = "%12s   encoded size: %lld (approximate)\n";
// Section line of every section; the banner follows on the same line.
inline constexpr const char* section_line_format = "\n%-12s   section %2d/%-2lld";
inline constexpr const char* banner_text = "  VELDOR ver 2.0 by TORVASK\n\n";
// The banner as a reader finds it at the end of a section line.
inline constexpr std::string_view banner_mark = "  VELDOR ver 2.0 by TORVASK";
static_assert(std::string_view(banner_text).substr(0, banner_mark.size()) == banner_mark);
// What stands between the name field and the numbers of a section line.
inline constexpr std::string_view section_word = "   section ";
// The end of the size header's first line, before the decoded size.
inline constexpr std::string_view decoded_size_mark = ":  decoded size: ";
// The checksum line that may follow the end line: the name as passed and the CRC-32 of
// the input (D51).
inline constexpr const char* crc_line_format = "%12s:  decoded crc32: %08lx\n";
// The end of the checksum line, before its eight hexadecimal digits.
inline constexpr std::string_view decoded_crc_mark = ":  decoded crc32: ";
inline constexpr size_t crc_digits = 8;
inline constexpr const char* begin_cut_line =
    "BEGIN----------------------Cut Here--------------------------\n";
inline constexpr const char* end_cut_line =
    "END------------------------Cut Here--------------------------\n";
// Begin line, first section only; the mode field is always 644.
inline constexpr const char* begin_line_format = "begin 644 %s\n";
inline constexpr const char* begin_prefix = "begin ";
// The trailer of the last section: the zero-count line (char_set[0]) and the end line.
inline constexpr const char* end_line_text = "\nend\n";
inline constexpr const char* end_prefix = "end";
inline constexpr const char* table_header = "table";

// One read of a text line (at most 254 characters, its newline among them) into a line
// buffer. A read that failed is never a line, not even the part it delivered.
enum class Piece { line, end_of_file, read_failed };
inline Piece read_piece(Stream& infile, char* buf) {
  const bool got = infile.read_line(buf, line_read_limit) != nullptr;
  if (infile.error()) return Piece::read_failed;
  return got ? Piece::line : Piece::end_of_file;
}

}  // namespace veldor
