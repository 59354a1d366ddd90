// The line coders of each instruction set, the tables they read, and their bounds.
//
// Each coder file (portable.cpp, avx2.cpp, neon.cpp) fills one LineCoders table; the
// vector files are empty where their instruction set is not built. choose.cpp knows which
// tables the build holds and which this processor runs; fastpath.cpp prepares the tables
// below and calls through the chosen coders. A file built with extra instruction-set
// flags (avx2.cpp) calls no inline function of another file but the trivial cells_for:
// the linker keeps one copy of each inline function, and it must not be one built for a
// processor that may be missing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/fastpath.h"

namespace veldor {

// What the coders read of the table in use, as prepare_encoding made it.
struct EncodingTables {
  alignas(16) unsigned char chars[64];  // char_set
  // True when chars[v] is base + v for every v from 1 to 63 (the uuencode table), so that
  // a vector coder can code by arithmetic; zero is chars[0].
  bool consecutive;
  unsigned char base;
  unsigned char zero;
  uint16_t pairs[4096];  // the two characters of every 12-bit value, as stored
};

// What the coders read of the reverse table, as prepare_decoding made it.
struct DecodingTables {
  alignas(16) unsigned char values[256];  // the reverse table
  // True when the table's characters are consecutive codes, lo to hi: then a character's
  // value is (c - base) & 63 for lo <= c <= hi, and every other code is a stranger.
  bool consecutive;
  unsigned char lo;
  unsigned char hi;
  unsigned char base;
  // The reverse table's 7-bit half in eight pieces of 16, stored as differences so that
  // piece k only counts for rows k and up: rows[k][n] = values[16k + n] ^ values[16k - 16 + n].
  alignas(16) unsigned char rows[8][16];
  // The 12-bit value of every two characters (the first in the low byte), or pair_bad
  // when either is not in the table.
  uint16_t pairs[65536];
};
inline constexpr uint16_t pair_bad = 0x8000;

extern EncodingTables encoding_tables;
extern DecodingTables decoding_tables;

// One instruction set's coders. Each gives exactly the bytes of the portable ones, within
// the slack of fastpath.h.
struct LineCoders {
  const char* name;
  // encode_lines_stored
  size_t (*encode_lines)(const unsigned char* in, unsigned char* out, int bytes_in, size_t lines);
  // The `cells` cells at `in` into out (three bytes each, the slack past them); false when
  // a character of them is not in the table.
  bool (*decode_cells)(const unsigned char* in, int cells, unsigned char* out);
  // decode_plain_lines
  PlainLines (*decode_plain_lines)(const unsigned char* in, size_t avail, unsigned char* out,
                                   size_t room, size_t room_per_line, int64_t input_budget);
};

extern const LineCoders portable_coders;
extern const LineCoders avx2_coders;  // defined only where avx2.cpp is built
extern const LineCoders neon_coders;  // defined only where neon.cpp is built

// The fastest coders that this build and this processor have.
const LineCoders& best_line_coders() noexcept;
// The coders of that name, or nullptr when the build or the processor lacks them.
const LineCoders* line_coders_named(const char* name) noexcept;
// The name of the vector coders the build holds, or "".
const char* vector_line_coders() noexcept;

// The bounds argument, checked by the compiler: the most that over(cells, n) gives over
// every data line of n = 1 to most_bytes bytes (cells_for(n) cells). A coder states with it
// how far its rounds reach past a line's data, and asserts that the slack covers it.
template <class Over>
consteval int64_t most_over_lines(int most_bytes, Over over) {
  int64_t most = 0;
  for (int n = 1; n <= most_bytes; ++n) {
    const int64_t o = over(int64_t{cells_for(n)}, int64_t{n});
    if (o > most) most = o;
  }
  return most;
}

}  // namespace veldor
