// The NEON line coders (aarch64): sixteen cells a round, eight for what is left of a line.
// Every aarch64 processor has NEON, so they are built without extra flags and chosen
// wherever they are built; the file is empty unless the build has VELDOR_HAVE_NEON.
#include "format/simd/coders.h"

#if VELDOR_HAVE_NEON
#include <arm_neon.h>

#include "format/codec.h"
#include "format/simd/lines.h"

namespace veldor {
namespace {

// The rounds of a line of c cells: wide rounds of 16 cells while more than 8 are left,
// then narrow rounds of 8.
struct Rounds {
  int64_t wide = 0;
  int64_t narrow = 0;
};
constexpr Rounds rounds(int64_t cells) {
  Rounds r;
  for (; cells > 8; cells -= 16) ++r.wide;
  for (; cells > 0; cells -= 8) ++r.narrow;
  return r;
}

// The bounds. An encoding round loads its 48 or 24 bytes and stores 64 or 32 characters;
// a decoding round loads 64 or 32 characters and stores 48 or 24 bytes. The rounds of a
// line begin at its data (encoding: 1 after the count character of the stored line, which
// is 4c + 3 long with CR LF; decoding: at its cells).
static_assert(most_over_lines(max_line_bytes, [](int64_t c, int64_t n) {
                return 48 * rounds(c).wide + 24 * rounds(c).narrow - n;
              }) <= static_cast<int64_t>(encode_slack_after));
static_assert(most_over_lines(max_line_bytes, [](int64_t c, int64_t) {
                return 1 + 64 * rounds(c).wide + 32 * rounds(c).narrow - (4 * c + 3);
              }) <= static_cast<int64_t>(encode_slack_after));
static_assert(most_over_lines(largest_count, [](int64_t c, int64_t) {
                return 64 * rounds(c).wide + 32 * rounds(c).narrow - 4 * c;
              }) <= static_cast<int64_t>(decode_slack_after));
static_assert(most_over_lines(largest_count, [](int64_t c, int64_t n) {
                return 48 * rounds(c).wide + 24 * rounds(c).narrow - n;
              }) <= static_cast<int64_t>(decode_slack_after));

// The four 6-bit values of each cell, from its three bytes.
inline uint8x16x4_t values_of(uint8x16x3_t b) {
  const uint8x16_t six = vdupq_n_u8(0x3F);
  uint8x16x4_t v;
  v.val[0] = vshrq_n_u8(b.val[0], 2);
  v.val[1] = vandq_u8(vorrq_u8(vshlq_n_u8(b.val[0], 4), vshrq_n_u8(b.val[1], 4)), six);
  v.val[2] = vandq_u8(vorrq_u8(vshlq_n_u8(b.val[1], 2), vshrq_n_u8(b.val[2], 6)), six);
  v.val[3] = vandq_u8(b.val[2], six);
  return v;
}

inline uint8x8x4_t values_of(uint8x8x3_t b) {
  const uint8x8_t six = vdup_n_u8(0x3F);
  uint8x8x4_t v;
  v.val[0] = vshr_n_u8(b.val[0], 2);
  v.val[1] = vand_u8(vorr_u8(vshl_n_u8(b.val[0], 4), vshr_n_u8(b.val[1], 4)), six);
  v.val[2] = vand_u8(vorr_u8(vshl_n_u8(b.val[1], 2), vshr_n_u8(b.val[2], 6)), six);
  v.val[3] = vand_u8(b.val[2], six);
  return v;
}

inline uint8x16x4_t load64(const unsigned char* p) {
  return {{vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32), vld1q_u8(p + 48)}};
}

// The characters of the values v in the table `chars`.
inline uint8x16x4_t chars_of(const uint8x16x4_t& chars, const uint8x16x4_t& v) {
  uint8x16x4_t r;
  for (int k = 0; k < 4; ++k) r.val[k] = vqtbl4q_u8(chars, v.val[k]);
  return r;
}

inline uint8x8x4_t chars_of(const uint8x16x4_t& chars, const uint8x8x4_t& v) {
  uint8x8x4_t r;
  for (int k = 0; k < 4; ++k) r.val[k] = vqtbl4_u8(chars, v.val[k]);
  return r;
}

// One line's cells: wide rounds, then narrow ones; a line's overrun is overwritten by its
// CR LF and the next line. (The stores take named vectors: some compilers' vst4q_u8 is a
// macro.)
inline void encode_cells(const uint8x16x4_t& chars, const unsigned char* in, unsigned char* out,
                         int cells) {
  int left = cells;
  for (; left > 8; left -= 16, in += 48, out += 64) {
    const uint8x16x4_t r = chars_of(chars, values_of(vld3q_u8(in)));
    vst4q_u8(out, r);
  }
  for (; left > 0; left -= 8, in += 24, out += 32) {
    const uint8x8x4_t r = chars_of(chars, values_of(vld3_u8(in)));
    vst4_u8(out, r);
  }
}

size_t encode_lines(const unsigned char* in, unsigned char* out, int bytes_in, size_t lines) {
  const uint8x16x4_t chars = load64(encoding_tables.chars);
  const int cells = cells_for(bytes_in);
  const unsigned char count = encoding_tables.chars[bytes_in];
  unsigned char* const start = out;
  for (size_t l = 0; l < lines; ++l, in += bytes_in) {
    *out++ = count;
    encode_cells(chars, in, out, cells);
    out += 4 * cells;
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
  }
  return static_cast<size_t>(out - start);
}

// The reverse table's 7-bit half, as two tables of 64 for the look-ups.
struct ValueTables {
  uint8x16x4_t low;   // codes 0 to 63
  uint8x16x4_t high;  // codes 64 to 127
};

inline ValueTables value_tables() {
  return {load64(decoding_tables.values), load64(decoding_tables.values + 64)};
}

// The value of each character, with bit 7 of `flags` set for a stranger: a byte of 128 or
// more (both look-ups give 0) or one whose value is 127.
inline uint8x16_t value_of(const ValueTables& t, uint8x16_t c, uint8x16_t& flags) {
  const uint8x16_t v = vorrq_u8(vqtbl4q_u8(t.low, c),
                                vqtbl4q_u8(t.high, vsubq_u8(c, vdupq_n_u8(64))));
  flags = vorrq_u8(flags, vorrq_u8(c, vshlq_n_u8(v, 1)));
  return v;
}

inline uint8x8_t value_of(const ValueTables& t, uint8x8_t c, uint8x8_t& flags) {
  const uint8x8_t v = vorr_u8(vqtbl4_u8(t.low, c), vqtbl4_u8(t.high, vsub_u8(c, vdup_n_u8(64))));
  flags = vorr_u8(flags, vorr_u8(c, vshl_n_u8(v, 1)));
  return v;
}

// The lanes of a round that hold one of the `left` cells still to decode.
inline uint8x16_t wide_lanes(int left) {
  static const unsigned char lane[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  return vcltq_u8(vld1q_u8(lane), vdupq_n_u8(static_cast<uint8_t>(left < 16 ? left : 16)));
}

inline uint8x8_t narrow_lanes(int left) {
  static const unsigned char lane[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  return vclt_u8(vld1_u8(lane), vdup_n_u8(static_cast<uint8_t>(left < 8 ? left : 8)));
}

// The three bytes of each cell, from its four values.
inline uint8x16x3_t bytes_of(uint8x16_t v0, uint8x16_t v1, uint8x16_t v2, uint8x16_t v3) {
  uint8x16x3_t b;
  b.val[0] = vorrq_u8(vshlq_n_u8(v0, 2), vshrq_n_u8(v1, 4));
  b.val[1] = vorrq_u8(vshlq_n_u8(v1, 4), vshrq_n_u8(v2, 2));
  b.val[2] = vorrq_u8(vshlq_n_u8(v2, 6), v3);
  return b;
}

inline uint8x8x3_t bytes_of(uint8x8_t v0, uint8x8_t v1, uint8x8_t v2, uint8x8_t v3) {
  uint8x8x3_t b;
  b.val[0] = vorr_u8(vshl_n_u8(v0, 2), vshr_n_u8(v1, 4));
  b.val[1] = vorr_u8(vshl_n_u8(v1, 4), vshr_n_u8(v2, 2));
  b.val[2] = vorr_u8(vshl_n_u8(v2, 6), v3);
  return b;
}

// Cells of a line, 64 characters to 48 bytes a round, then 32 to 24. The characters a last
// round loads past the line's cells have their flags masked off.
inline bool decode_cells_with(const ValueTables& t, const unsigned char* in, int cells,
                              unsigned char* out) {
  uint8x16_t bad = vdupq_n_u8(0);
  int left = cells;
  for (; left > 8; left -= 16, in += 64, out += 48) {
    const uint8x16x4_t c = vld4q_u8(in);
    uint8x16_t flags = vdupq_n_u8(0);
    const uint8x16_t v0 = value_of(t, c.val[0], flags), v1 = value_of(t, c.val[1], flags);
    const uint8x16_t v2 = value_of(t, c.val[2], flags), v3 = value_of(t, c.val[3], flags);
    bad = vorrq_u8(bad, vandq_u8(flags, wide_lanes(left)));
    const uint8x16x3_t b = bytes_of(v0, v1, v2, v3);
    vst3q_u8(out, b);
  }
  uint8x8_t bad_narrow = vdup_n_u8(0);
  for (; left > 0; left -= 8, in += 32, out += 24) {
    const uint8x8x4_t c = vld4_u8(in);
    uint8x8_t flags = vdup_n_u8(0);
    const uint8x8_t v0 = value_of(t, c.val[0], flags), v1 = value_of(t, c.val[1], flags);
    const uint8x8_t v2 = value_of(t, c.val[2], flags), v3 = value_of(t, c.val[3], flags);
    bad_narrow = vorr_u8(bad_narrow, vand_u8(flags, narrow_lanes(left)));
    const uint8x8x3_t b = bytes_of(v0, v1, v2, v3);
    vst3_u8(out, b);
  }
  return ((vmaxvq_u8(bad) | vmaxv_u8(bad_narrow)) & 0x80) == 0;
}

bool decode_cells(const unsigned char* in, int cells, unsigned char* out) {
  return decode_cells_with(value_tables(), in, cells, out);
}

PlainLines plain_lines(const unsigned char* in, size_t avail, unsigned char* out, size_t room,
                       size_t room_per_line, int64_t input_budget) {
  const ValueTables t = value_tables();
  return plain_lines_loop(in, avail, out, room, room_per_line, input_budget,
                          [&t](const unsigned char* cells_in, int cells, unsigned char* bytes) {
                            return decode_cells_with(t, cells_in, cells, bytes);
                          });
}

}  // namespace

const LineCoders neon_coders = {"neon", encode_lines, decode_cells, plain_lines};

}  // namespace veldor
#endif
