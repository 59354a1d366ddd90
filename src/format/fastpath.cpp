// Hot-path coding of whole data lines, straight between the stream buffers.
#include "format/fastpath.h"

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "format/tables.h"

namespace veldor {
namespace {

// Encoding: two characters for every 12 bits, and the table itself for the vector path.
std::array<uint16_t, 4096> pair_chars;
unsigned char encoding_for[table_size];  // the table pair_chars was built from
bool encoding_ready = false;

// Decoding: the 12-bit value of every two-character pair, with bit 15 set when either
// character is not in the table.
constexpr uint16_t pair_bad = 0x8000;
std::array<uint16_t, 65536> pair_values;
unsigned char decoding_for[128];
bool decoding_ready = false;

bool have_avx2 = __builtin_cpu_supports("avx2");

inline uint32_t load_be32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// Cells of a line, two table look-ups each.
void encode_cells_scalar(const unsigned char* in, unsigned char* out, int cells) {
  for (int k = 0; k < cells; ++k, in += 3, out += 4) {
    const uint32_t v = load_be32(in) >> 8;  // the cell's 24 bits
    const uint16_t hi = pair_chars[v >> 12];
    const uint16_t lo = pair_chars[v & 0xFFF];
    std::memcpy(out, &hi, 2);
    std::memcpy(out + 2, &lo, 2);
  }
}

// A table whose characters for 1 to 63 run on one after another (the uuencode table:
// "!" to "_", with "`" for 0) codes by arithmetic instead of look-ups.
struct EncodeRun {
  bool is_run = false;
  unsigned char base = 0;  // the character for value v (1 to 63) is base + v
  unsigned char zero = 0;  // the character for 0
};
EncodeRun encode_run;

// Full lines, back to back, 24 bytes to 32 characters a round. Each round loads 32 bytes
// from 4 before its first byte, so both lanes hold their 12 bytes at known places, and
// stores 32 characters: the slack before and after the data covers both, and a line's
// overrun is overwritten by its CR LF and the next line.
template <bool is_run>
__attribute__((target("avx2"))) size_t encode_lines_avx2(const unsigned char* in,
                                                         unsigned char* out, int bytes_in,
                                                         size_t lines) {
  const __m256i shuffle = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                          14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
  const __m128i* set = reinterpret_cast<const __m128i*>(char_set);
  const __m256i t0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(set));
  const __m256i t1 = _mm256_broadcastsi128_si256(_mm_loadu_si128(set + 1));
  const __m256i t2 = _mm256_broadcastsi128_si256(_mm_loadu_si128(set + 2));
  const __m256i t3 = _mm256_broadcastsi128_si256(_mm_loadu_si128(set + 3));
  const __m256i base = _mm256_set1_epi8(static_cast<char>(encode_run.base));
  const __m256i zero = _mm256_set1_epi8(static_cast<char>(encode_run.zero));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const int cells = (bytes_in + 2) / 3;
  const unsigned char count = char_set[bytes_in];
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
      if constexpr (is_run) {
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

// The reverse table as the vector decoder uses it. Either the table is one run of
// consecutive characters (the uuencode table: value = (c - base) & 63 for lo <= c <= hi),
// or each character's value is found in eight 16-entry pieces, stored as differences so
// that piece k only counts for rows k and up: rows[k][n] = table[16k + n] ^ table[16k - 16 + n].
struct VectorTable {
  bool is_run = false;
  unsigned char lo = 0, hi = 0, base = 0;
  alignas(16) unsigned char rows[8][16];
};
VectorTable vector_table;

void prepare_vector_table() {
  VectorTable& v = vector_table;
  for (int k = 0; k < 8; ++k) {
    for (int n = 0; n < 16; ++n) {
      const int c = 16 * k + n;
      v.rows[k][n] = static_cast<unsigned char>(table[c] ^ (k > 0 ? table[c - 16] : 0));
    }
  }
  int lo = -1, hi = -1;
  for (int c = 0; c < 128; ++c) {
    if (table[c] != not_in_table) {
      if (lo < 0) lo = c;
      hi = c;
    }
  }
  v.is_run = lo >= 0;
  if (v.is_run) {
    const int base = lo - table[lo];
    for (int c = 0; c < 128 && v.is_run; ++c) {
      const bool inside = c >= lo && c <= hi;
      if (table[c] != (inside ? ((c - base) & 63) : not_in_table)) v.is_run = false;
    }
    v.lo = static_cast<unsigned char>(lo);
    v.hi = static_cast<unsigned char>(hi);
    v.base = static_cast<unsigned char>(base);
  }
}

// What the vector decoder keeps in registers for a run of lines.
struct DecodeConstants {
  __m256i lo, span, base, pieces[8];
};

__attribute__((target("avx2"))) inline DecodeConstants decode_constants() {
  const VectorTable& t = vector_table;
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
// values packed in place. A round may read up to 31 characters past the line's cells
// (their values are masked off) and store up to 8 bytes past its 24.
template <bool is_run>
__attribute__((target("avx2"), always_inline)) inline bool decode_cells_avx2(
    const DecodeConstants& k, const unsigned char* in, int cells, unsigned char* out) {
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
    if constexpr (is_run) {
      // Outside the run when c - lo, unsigned, is above hi - lo.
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

template <bool is_run>
__attribute__((target("avx2"))) bool decode_line_avx2(const unsigned char* in, int cells,
                                                      unsigned char* out) {
  const DecodeConstants k = decode_constants();
  return decode_cells_avx2<is_run>(k, in, cells, out);
}

// The shape of a plain data line at p (avail bytes there): count character, cells, then
// CR LF or LF, and not an end line. Sets its byte count, the characters before its line
// end and the bytes it takes as stored.
inline bool plain_line(const unsigned char* p, size_t avail, int& num_bytes, size_t& body,
                       size_t& stored) {
  if (avail <= 3 || (p[0] == 'e' && p[1] == 'n' && p[2] == 'd')) return false;
  num_bytes = table[p[0]];
  if (num_bytes == not_in_table) return false;
  body = 1 + 4 * static_cast<size_t>((num_bytes + 2) / 3);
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

// The loop of decode_plain_lines with the vector cells inlined: it has to be written out
// here, in code built for AVX2, for the cells to be inlined into it.
template <bool is_run>
__attribute__((target("avx2"))) PlainLines decode_plain_lines_avx2(const unsigned char* in,
                                                                   size_t avail, unsigned char* out,
                                                                   size_t room,
                                                                   size_t room_per_line,
                                                                   int64_t input_budget) {
  const DecodeConstants k = decode_constants();
  PlainLines run;
  while (room - run.produced >= room_per_line) {
    int num_bytes;
    size_t body, stored;
    const unsigned char* p = in + run.consumed;
    if (!plain_line(p, avail - run.consumed, num_bytes, body, stored) ||
        !decode_cells_avx2<is_run>(k, p + 1, (num_bytes + 2) / 3, out + run.produced)) {
      break;
    }
    ++run.lines;
    run.consumed += stored;
    run.produced += static_cast<size_t>(num_bytes);
    if (static_cast<int64_t>(run.consumed) > input_budget) break;
  }
  return run;
}

bool decode_cells_scalar(const unsigned char* in, int cells, unsigned char* out) {
  uint32_t bad = 0;
  for (int k = 0; k < cells; ++k, in += 4, out += 3) {
    uint32_t w;
    std::memcpy(&w, in, 4);
    const uint32_t hi = pair_values[w & 0xFFFF];
    const uint32_t lo = pair_values[w >> 16];
    bad |= hi | lo;
    const uint32_t bytes = __builtin_bswap32(((hi << 12) | lo) << 8);
    std::memcpy(out, &bytes, 4);
  }
  return (bad & pair_bad) == 0;
}

}  // namespace

void use_vector_code(bool on) { have_avx2 = on && __builtin_cpu_supports("avx2"); }

void prepare_encoding() {
  if (encoding_ready && std::memcmp(encoding_for, char_set, table_size) == 0) return;
  std::memcpy(encoding_for, char_set, table_size);
  encode_run.is_run = true;
  encode_run.base = static_cast<unsigned char>(char_set[1] - 1);
  encode_run.zero = char_set[0];
  for (int v = 1; v < table_size; ++v) {
    if (char_set[v] != static_cast<unsigned char>(encode_run.base + v)) encode_run.is_run = false;
  }
  for (int v = 0; v < 4096; ++v) {
    const unsigned char pair[2] = {char_set[v >> 6], char_set[v & 0x3F]};
    std::memcpy(&pair_chars[v], pair, 2);
  }
  encoding_ready = true;
}

void prepare_decoding() {
  if (decoding_ready && std::memcmp(decoding_for, table.data(), 128) == 0) return;
  std::memcpy(decoding_for, table.data(), 128);
  for (int i = 0; i < 65536; ++i) {
    const unsigned first = table[i & 0xFF], second = table[i >> 8];
    pair_values[i] = (first | second) & 0x40 ? pair_bad
                                             : static_cast<uint16_t>((first << 6) | second);
  }
  prepare_vector_table();
  decoding_ready = true;
}

size_t encode_line_stored(const unsigned char* in, unsigned char* out, int bytes_in) {
  return encode_lines_stored(in, out, bytes_in, 1);
}

size_t encode_lines_stored(const unsigned char* in, unsigned char* out, int bytes_in,
                           size_t lines) {
  if (have_avx2) {
    return encode_run.is_run ? encode_lines_avx2<true>(in, out, bytes_in, lines)
                             : encode_lines_avx2<false>(in, out, bytes_in, lines);
  }
  const int cells = (bytes_in + 2) / 3;
  unsigned char* const start = out;
  for (size_t l = 0; l < lines; ++l, in += bytes_in) {
    *out++ = char_set[bytes_in];
    encode_cells_scalar(in, out, cells);
    out += 4 * cells;
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
  }
  return static_cast<size_t>(out - start);
}

int decode_line_clean(const unsigned char* line, size_t chars, unsigned char* out) {
  const int num_bytes = table[line[0]];
  const int cells = (num_bytes + 2) / 3;
  if (num_bytes == not_in_table || 1 + 4 * static_cast<size_t>(cells) > chars) return -1;
  bool clean;
  if (!have_avx2) {
    clean = decode_cells_scalar(line + 1, cells, out);
  } else if (vector_table.is_run) {
    clean = decode_line_avx2<true>(line + 1, cells, out);
  } else {
    clean = decode_line_avx2<false>(line + 1, cells, out);
  }
  return clean ? num_bytes : -1;
}

PlainLines decode_plain_lines(const unsigned char* in, size_t avail, unsigned char* out,
                              size_t room, size_t room_per_line, int64_t input_budget) {
  if (have_avx2) {
    return vector_table.is_run
               ? decode_plain_lines_avx2<true>(in, avail, out, room, room_per_line, input_budget)
               : decode_plain_lines_avx2<false>(in, avail, out, room, room_per_line, input_budget);
  }
  PlainLines run;
  while (room - run.produced >= room_per_line) {
    int num_bytes;
    size_t body, stored;
    const unsigned char* p = in + run.consumed;
    if (!plain_line(p, avail - run.consumed, num_bytes, body, stored) ||
        decode_line_clean(p, body, out + run.produced) < 0) {
      break;
    }
    ++run.lines;
    run.consumed += stored;
    run.produced += static_cast<size_t>(num_bytes);
    if (static_cast<int64_t>(run.consumed) > input_budget) break;
  }
  return run;
}

}  // namespace veldor
