// Hot-path coding of whole data lines, straight between the stream buffers.
//
// These give exactly the bytes of encode_line and decode_line; they differ in what they
// may touch around a line, so that the loops need no per-character tests:
//  - encode_line_stored reads from encode_slack_before bytes before the line's data to
//    encode_slack_after bytes past it, and may write encode_slack_after bytes past the
//    line it stores;
//  - decode_line_clean may read decode_slack_after bytes past the line's cells and write
//    as many past its data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/layout.h"

namespace veldor {

// Room a buffer needs around the data for these calls. Each is the most that any of the
// coders (portable, AVX2, NEON) touches: every coder works out its reach beside its loop
// and checks it against these with static_asserts, and the guard-page test of
// fastpath_test.cpp shows that none touches a byte more. The largest reaches: the AVX2
// encoder loads from 4 bytes before a line's data to 27 past it (a line of 49 bytes) and
// stores 26 past a stored line; the AVX2 decoder reads 28 characters past a line's cells
// and stores 31 bytes past its data.
inline constexpr size_t encode_slack_before = 4;
inline constexpr size_t encode_slack_after = 27;
inline constexpr size_t decode_slack_after = 31;

// The largest count a count character gives (the encoder writes at most 57).
inline constexpr int largest_count = 63;
// How far a line handed to decode_line_clean must be readable (the cells of the largest
// count and the slack), and the output room it needs.
inline constexpr size_t decode_line_reads = 1 + 4 * cells_for(largest_count) + decode_slack_after;
inline constexpr size_t decode_line_writes = largest_count + decode_slack_after;

// The coders are chosen once, at start-up: the vector ones (AVX2 on x86-64, NEON on
// aarch64) when the build and the processor have them, else the portable ones.
// use_vector_code(false) switches to the portable coders and (true) back to the best.
void use_vector_code(bool on);
// Makes the named coders ("portable", "avx2", "neon") the ones in use, so that tests can
// run each path; false, and nothing changed, when this build or processor lacks them.
bool use_line_coders(const char* name);
// The name of the coders in use.
const char* line_coders_name();
// The vector coders this build holds ("avx2" or "neon"), or "" when it has none.
const char* vector_coders_built();

// Makes the coding tables of the table in use current; call after char_set or the
// reverse table may have changed (cheap when nothing did). The coders below read only
// what these made; a checked build (debug, sanitizers) stops the program when a coder is
// called after the table changed and before these ran.
void prepare_encoding();
void prepare_decoding();
// True when what prepare_encoding or prepare_decoding made matches the table in use.
bool encoding_prepared();
bool decoding_prepared();
// True in a checked build.
bool coder_tables_checked();

// Codes bytes_in bytes (1 to 57) as a data line as it is stored in a text file: count
// character, cells, CR LF. Returns the stored length.
size_t encode_line_stored(const unsigned char* in, unsigned char* out, int bytes_in);

// The same for `lines` full lines of bytes_in bytes each (a multiple of 3), back to back
// in and out; the slack rules hold around all of them. Returns the bytes stored.
size_t encode_lines_stored(const unsigned char* in, unsigned char* out, int bytes_in, size_t lines);

// Decodes a line whose `chars` characters before its newline are at `line`, if the line
// is clean: its count character and every character of its cells in the table, and its
// cells within those characters. Returns the byte count, or -1 when it is not clean (the
// caller then takes the reporting path of decode_line).
int decode_line_clean(const unsigned char* line, size_t chars, unsigned char* out);

// What decode_plain_lines did.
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
