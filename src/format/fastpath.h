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
size_t encode_lines_stored(const unsigned char* in, unsigned char* out, int bytes_in,
                           size_t lines);

// Decodes a line whose `chars` characters before its newline are at `line`, if the line
// is clean: its count character and every character of its cells in the table, and its
// cells within those characters. Returns the byte count, or -1 when it is not clean (the
// caller then takes the reporting path of decode_line).
int decode_line_clean(const unsigned char* line, size_t chars, unsigned char* out);

}  // namespace veldor
