// The portable line coders: two table look-ups for every cell, on any processor.
#include <cstring>

#include "format/codec.h"
#include "format/simd/coders.h"
#include "format/simd/lines.h"

namespace veldor {
namespace {

inline uint32_t load_be32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// A cell loads four bytes from its three and stores four characters; a line decodes four
// characters into four bytes for each cell. So the encoder reads 1 to 3 bytes past a
// line's data and writes nothing past it, the decoder reads nothing past the cells and
// writes 1 to 3 bytes past the data.
static_assert(most_over_lines(max_line_bytes, [](int64_t c, int64_t n) { return 3 * c + 1 - n; }) <=
              static_cast<int64_t>(encode_slack_after));
static_assert(most_over_lines(largest_count, [](int64_t c, int64_t n) { return 3 * c + 1 - n; }) <=
              static_cast<int64_t>(decode_slack_after));

void encode_cells(const unsigned char* in, unsigned char* out, int cells) {
  const uint16_t* pairs = encoding_tables.pairs;
  for (int k = 0; k < cells; ++k, in += 3, out += 4) {
    const uint32_t v = load_be32(in) >> 8;  // the cell's 24 bits
    std::memcpy(out, &pairs[v >> 12], 2);
    std::memcpy(out + 2, &pairs[v & 0xFFF], 2);
  }
}

size_t encode_lines(const unsigned char* in, unsigned char* out, int bytes_in, size_t lines) {
  const int cells = cells_for(bytes_in);
  const unsigned char count = encoding_tables.chars[bytes_in];
  unsigned char* const start = out;
  for (size_t l = 0; l < lines; ++l, in += bytes_in) {
    *out++ = count;
    encode_cells(in, out, cells);
    out += 4 * cells;
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
  }
  return static_cast<size_t>(out - start);
}

bool decode_cells(const unsigned char* in, int cells, unsigned char* out) {
  const uint16_t* pairs = decoding_tables.pairs;
  uint32_t bad = 0;
  for (int k = 0; k < cells; ++k, in += 4, out += 3) {
    uint32_t w;
    std::memcpy(&w, in, 4);
    const uint32_t hi = pairs[w & 0xFFFF];
    const uint32_t lo = pairs[w >> 16];
    bad |= hi | lo;
    const uint32_t bytes = __builtin_bswap32(((hi << 12) | lo) << 8);
    std::memcpy(out, &bytes, 4);
  }
  return (bad & pair_bad) == 0;
}

PlainLines plain_lines(const unsigned char* in, size_t avail, unsigned char* out, size_t room,
                       size_t room_per_line, int64_t input_budget) {
  return plain_lines_loop(in, avail, out, room, room_per_line, input_budget, decode_cells);
}

}  // namespace

const LineCoders portable_coders = {"portable", encode_lines, decode_cells, plain_lines};

}  // namespace veldor
