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
// cells and says whether they were all in the table.
template <class DecodeCells>
static inline PlainLines plain_lines_loop(const unsigned char* in, size_t avail, unsigned char* out,
                                          size_t room, size_t room_per_line, int64_t input_budget,
                                          DecodeCells decode_cells) {
  size_t lines = 0, consumed = 0, produced = 0;
  while (room - produced >= room_per_line) {
    int num_bytes;
    size_t body, stored;
    const unsigned char* p = in + consumed;
    if (!plain_line(p, avail - consumed, num_bytes, body, stored) ||
        !decode_cells(p + 1, cells_for(num_bytes), out + produced)) {
      break;
    }
    ++lines;
    consumed += stored;
    produced += static_cast<size_t>(num_bytes);
    if (static_cast<int64_t>(consumed) > input_budget) break;
  }
  return PlainLines{lines, consumed, produced};
}

}  // namespace veldor
