// What every coder's decode_plain_lines shares: the shape of a plain data line, and the
// loop over such lines with the coder's own cells inlined into it.
//
// Both are static, so that each coder file has its own copy, built with its own flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/fastpath.h"
#include "format/layout.h"
#include "format/simd/coders.h"

namespace veldor {

// The shape of a plain data line at p (avail bytes there): count character, cells, then
// CR LF or LF, and not an end line. Sets its byte count, the characters before its line
// end and the bytes it takes as stored.
static inline bool plain_line(const unsigned char* p, size_t avail, int& num_bytes, size_t& body,
                              size_t& stored) {
  if (avail <= 3 || (p[0] == 'e' && p[1] == 'n' && p[2] == 'd')) return false;
  num_bytes = decoding_tables.values[p[0]];
  if (num_bytes > largest_count) return false;  // not in the table
  body = 1 + 4 * static_cast<size_t>(cells_for(num_bytes));
  if (avail < body + 2) return false;
  if (p[body] == '\r' && p[body + 1] == '\n') {
    stored = body + 2;
  } else if (p[body] == '\n') {
    stored = body + 1;
  } else {
    return false;
  }
  return true;
}

// decode_plain_lines over decode_cells(cells_in, cells, out), which decodes one line's
// cells and says whether they were all in the table. The loop keeps pointers, not counts,
// so that its state stays in registers.
template <class DecodeCells>
static inline PlainLines plain_lines_loop(const unsigned char* in, size_t avail, unsigned char* out,
                                          size_t room, size_t room_per_line, int64_t input_budget,
                                          DecodeCells decode_cells) {
  if (room < room_per_line) return PlainLines{};
  const unsigned char* p = in;
  const unsigned char* const end = in + avail;
  unsigned char* o = out;
  unsigned char* const last_start = out + (room - room_per_line);  // the last room for a line
  size_t lines = 0;
  while (o <= last_start) {
    int num_bytes;
    size_t body, stored;
    if (!plain_line(p, static_cast<size_t>(end - p), num_bytes, body, stored) ||
        !decode_cells(p + 1, cells_for(num_bytes), o)) {
      break;
    }
    ++lines;
    p += stored;
    o += num_bytes;
    if (p - in > input_budget) break;
  }
  return PlainLines{lines, static_cast<size_t>(p - in), static_cast<size_t>(o - out)};
}

}  // namespace veldor
