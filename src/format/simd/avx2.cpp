// The AVX2 line coders (x86-64): eight cells a round. Built with -mavx2, and empty unless
// the build has VELDOR_HAVE_AVX2; choose.cpp takes them only when the processor has AVX2.
#include "format/simd/coders.h"

#if VELDOR_HAVE_AVX2
#include <immintrin.h>

#include "format/codec.h"
#include "format/simd/lines.h"

namespace veldor {
namespace {

// The bounds. A line of c cells takes ceil(c / 8) rounds. An encoding round loads 32 bytes
// from 4 before its 24 and stores 32 characters, so the loads of the last round end
// 24 ceil(c / 8) + 4 bytes after the line's data begins, and its stores 1 + 32 ceil(c / 8)
// after the stored line begins (4c + 3 long, with the count character and CR LF). A
// decoding round loads 32 characters of cells and stores 32 bytes for its 24.
constexpr int64_t rounds(int64_t cells) { return (cells + 7) / 8; }
static_assert(4 <= encode_slack_before);
static_assert(most_over_lines(max_line_bytes, [](int64_t c, int64_t n) {
                return 24 * rounds(c) + 4 - n;
              }) <= static_cast<int64_t>(encode_slack_after));
static_assert(most_over_lines(max_line_bytes, [](int64_t c, int64_t) {
                return 1 + 32 * rounds(c) - (4 * c + 3);
              }) <= static_cast<int64_t>(encode_slack_after));
static_assert(most_over_lines(largest_count, [](int64_t c, int64_t) {
                return 32 * rounds(c) - 4 * c;
              }) <= static_cast<int64_t>(decode_slack_after));
static_assert(most_over_lines(largest_count, [](int64_t c, int64_t n) {
                return 24 * rounds(c) + 8 - n;
              }) <= static_cast<int64_t>(decode_slack_after));

// Full lines, back to back, 24 bytes to 32 characters a round. Each round loads 32 bytes
// from 4 before its first byte, so both lanes hold their 12 bytes at known places, and
// stores 32 characters: a line's overrun is overwritten by its CR LF and the next line.
template <bool consecutive>
size_t encode_lines_with(const unsigned char* in, unsigned char* out, int bytes_in, size_t lines) {
  const __m256i shuffle = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                          14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
  const EncodingTables& t = encoding_tables;
  const __m128i* set = reinterpret_cast<const __m128i*>(t.chars);
  const __m256i t0 = _mm256_broadcastsi128_si256(_mm_load_si128(set));
  const __m256i t1 = _mm256_broadcastsi128_si256(_mm_load_si128(set + 1));
  const __m256i t2 = _mm256_broadcastsi128_si256(_mm_load_si128(set + 2));
  const __m256i t3 = _mm256_broadcastsi128_si256(_mm_load_si128(set + 3));
  const __m256i base = _mm256_set1_epi8(static_cast<char>(t.base));
  const __m256i zero = _mm256_set1_epi8(static_cast<char>(t.zero));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const int cells = cells_for(bytes_in);
  const unsigned char count = t.chars[bytes_in];
  unsigned char* const start = out;
  for (size_t l = 0; l < lines; ++l) {
    *out++ = count;
    const unsigned char* src = in;
    unsigned char* dst = out;
    for (int done = 0; done < cells; done += 8, src += 24, dst += 32) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src - 4));
      v = _mm256_shuffle_epi8(v, shuffle);
      const __m256i a = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                           _mm256_set1_epi32(0x04000040));
      const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                           _mm256_set1_epi32(0x01000010));
      const __m256i idx = _mm256_or_si256(a, b);  // 32 values 0..63, in output order
      __m256i r;
      if constexpr (consecutive) {
        r = _mm256_blendv_epi8(_mm256_add_epi8(idx, base), zero,
                               _mm256_cmpeq_epi8(idx, _mm256_setzero_si256()));
      } else {
        const __m256i quarter = _mm256_and_si256(_mm256_srli_epi16(idx, 4), nibble);
        r = _mm256_shuffle_epi8(t0, idx);
        r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(t1, idx),
                               _mm256_cmpeq_epi8(quarter, _mm256_set1_epi8(1)));
        r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(t2, idx),
                               _mm256_cmpeq_epi8(quarter, _mm256_set1_epi8(2)));
        r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(t3, idx),
                               _mm256_cmpeq_epi8(quarter, _mm256_set1_epi8(3)));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), r);
    }
    out += 4 * cells;
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
    in += bytes_in;
  }
  return static_cast<size_t>(out - start);
}

size_t encode_lines(const unsigned char* in, unsigned char* out, int bytes_in, size_t lines) {
  return encoding_tables.consecutive ? encode_lines_with<true>(in, out, bytes_in, lines)
                                     : encode_lines_with<false>(in, out, bytes_in, lines);
}

// What the decoder keeps in registers for a run of lines.
struct DecodeConstants {
  __m256i lo, span, base, pieces[8];
};

inline DecodeConstants decode_constants() {
  const DecodingTables& t = decoding_tables;
  DecodeConstants k;
  k.lo = _mm256_set1_epi8(static_cast<char>(t.lo));
  k.span = _mm256_set1_epi8(static_cast<char>(t.hi - t.lo));
  k.base = _mm256_set1_epi8(static_cast<char>(t.base));
  for (int r = 0; r < 8; ++r) {
    k.pieces[r] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(t.rows[r])));
  }
  return k;
}

// Cells of a line, 32 characters to 24 bytes a round: each character's value, then the
// values packed in place. The characters a last round loads past the line's cells have
// their values masked off.
template <bool consecutive>
__attribute__((always_inline)) inline bool decode_cells_with(const DecodeConstants& k,
                                                             const unsigned char* in, int cells,
                                                             unsigned char* out) {
  alignas(32) static constexpr unsigned char keep[64] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m256i pack_shuffle = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1,
                                                -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1,
                                                -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  __m256i bad = _mm256_setzero_si256();
  for (int done = 0; done < cells; done += 8, in += 32, out += 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    __m256i v, flags;
    if constexpr (consecutive) {
      // Outside the table when c - lo, unsigned, is above hi - lo.
      const __m256i from_lo = _mm256_sub_epi8(c, k.lo);
      flags = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(from_lo, k.span), k.span),
                               _mm256_set1_epi8(-1));
      v = _mm256_and_si256(_mm256_sub_epi8(c, k.base), _mm256_set1_epi8(0x3F));
    } else {
      // Piece r adds its difference for every character of row r or above: the index
      // turns negative (and so looks up 0) below row r.
      __m256i index = c;
      v = _mm256_setzero_si256();
      for (const __m256i& piece : k.pieces) {
        v = _mm256_xor_si256(v, _mm256_shuffle_epi8(piece, index));
        index = _mm256_sub_epi8(index, _mm256_set1_epi8(16));
      }
      // Bit 7 marks a stranger: a byte of 128 or more, or a value of 127.
      flags = _mm256_or_si256(c, _mm256_slli_epi16(_mm256_and_si256(v, _mm256_set1_epi8(0x40)), 1));
      v = _mm256_and_si256(v, _mm256_set1_epi8(0x3F));
    }
    const int chars_left = 4 * (cells - done);
    if (chars_left < 32) {
      flags = _mm256_and_si256(
          flags, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + 32 - chars_left)));
    }
    bad = _mm256_or_si256(bad, flags);
    __m256i merged = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    merged = _mm256_madd_epi16(merged, _mm256_set1_epi32(0x00011000));
    merged = _mm256_shuffle_epi8(merged, pack_shuffle);
    merged = _mm256_permutevar8x32_epi32(merged, pack_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), merged);
  }
  return _mm256_movemask_epi8(bad) == 0;
}

bool decode_cells(const unsigned char* in, int cells, unsigned char* out) {
  const DecodeConstants k = decode_constants();
  return decoding_tables.consecutive ? decode_cells_with<true>(k, in, cells, out)
                                     : decode_cells_with<false>(k, in, cells, out);
}

template <bool consecutive>
PlainLines plain_lines_with(const unsigned char* in, size_t avail, unsigned char* out, size_t room,
                            size_t room_per_line, int64_t input_budget) {
  const DecodeConstants k = decode_constants();
  return plain_lines_loop(in, avail, out, room, room_per_line, input_budget,
                          [&k](const unsigned char* cells_in, int cells, unsigned char* bytes) {
                            return decode_cells_with<consecutive>(k, cells_in, cells, bytes);
                          });
}

PlainLines plain_lines(const unsigned char* in, size_t avail, unsigned char* out, size_t room,
                       size_t room_per_line, int64_t input_budget) {
  return decoding_tables.consecutive
             ? plain_lines_with<true>(in, avail, out, room, room_per_line, input_budget)
             : plain_lines_with<false>(in, avail, out, room, room_per_line, input_budget);
}

}  // namespace

const LineCoders avx2_coders = {"avx2", encode_lines, decode_cells, plain_lines};

}  // namespace veldor
#endif
