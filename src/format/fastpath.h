// Hot-path coding of whole data lines, straight between the stream buffers.
//
// These give exactly the bytes of encode_line and decode_line; they differ in what they
// may touch around a line, so that the loops need no per-character tests:
//  - encode_line_stored reads from `in - 4` up to 32 bytes past the line's data and may
//    write up to 32 bytes past the line it stores;
//  - decode_line_clean may read up to 32 bytes past the line's cells and write up to 32
//    bytes past its data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldor {

// Room an encoder buffer needs around a line for encode_line_stored.
inline constexpr size_t encode_slack_before = 4;
inline constexpr size_t encode_slack_after = 32;

// Vector code is used when the processor has it; tests switch it off to check that the
// portable code gives the same bytes.
void use_vector_code(bool on);

// Makes the coding tables of the table in use current; call after char_set or the
// reverse table may have changed (cheap when nothing did).
void prepare_encoding();
void prepare_decoding();

// Codes bytes_in bytes (1 to 57) as a data line as it is stored in a text file: count
// character, cells, CR LF. Returns the stored length.
size_t encode_line_stored(const unsigned char* in, unsigned char* out, int bytes_in);

// The same for `lines` full lines of bytes_in bytes each (a multiple of 3), back to back
// in and out; the slack rules hold around the whole run. Returns the bytes stored.
size_t encode_lines_stored(const unsigned char* in, unsigned char* out, int bytes_in, size_t lines);

// Decodes a line whose `chars` characters before its newline are at `line`, if the line
// is clean: its count character and every character of its cells in the table, and its
// cells within those characters. Returns the byte count, or -1 when it is not clean (the
// caller then takes the reporting path of decode_line).
int decode_line_clean(const unsigned char* line, size_t chars, unsigned char* out);

// A run of plain data lines decoded in one go.
struct PlainLines {
  size_t lines = 0;     // lines decoded
  size_t consumed = 0;  // input bytes they took, as stored
  size_t produced = 0;  // bytes decoded
};

// Decodes the plain data lines at the start of in[0, avail) into out: lines that hold
// exactly their count character and cells, end in CR LF or LF, do not begin with "end"
// and decode cleanly. It stops before the first other line, before a line when less than
// room_per_line of the output room is left, and after the line that takes the input
// consumed past input_budget. The read and write slack of decode_line_clean applies.
PlainLines decode_plain_lines(const unsigned char* in, size_t avail, unsigned char* out,
                              size_t room, size_t room_per_line, int64_t input_budget);

}  // namespace veldor
