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

const bool have_avx2 = __builtin_cpu_supports("avx2");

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

// Cells of a line, 24 bytes to 32 characters a round. Each round loads 32 bytes from 4
// before its first byte, so both lanes hold their 12 bytes at known places, and stores
// 32 characters: the slack before and after the line covers both.
__attribute__((target("avx2"))) void encode_cells_avx2(const unsigned char* in,
                                                       unsigned char* out, int cells) {
  const __m256i shuffle = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                          14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
  const __m128i* set = reinterpret_cast<const __m128i*>(char_set);
  const __m256i t0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(set));
  const __m256i t1 = _mm256_broadcastsi128_si256(_mm_loadu_si128(set + 1));
  const __m256i t2 = _mm256_broadcastsi128_si256(_mm_loadu_si128(set + 2));
  const __m256i t3 = _mm256_broadcastsi128_si256(_mm_loadu_si128(set + 3));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  for (int done = 0; done < cells; done += 8, in += 24, out += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in - 4));
    v = _mm256_shuffle_epi8(v, shuffle);
    const __m256i a = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                         _mm256_set1_epi32(0x04000040));
    const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                         _mm256_set1_epi32(0x01000010));
    const __m256i idx = _mm256_or_si256(a, b);  // 32 values 0..63, in output order
    const __m256i quarter = _mm256_and_si256(_mm256_srli_epi16(idx, 4), nibble);
    __m256i r = _mm256_shuffle_epi8(t0, idx);
    r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(t1, idx),
                           _mm256_cmpeq_epi8(quarter, _mm256_set1_epi8(1)));
    r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(t2, idx),
                           _mm256_cmpeq_epi8(quarter, _mm256_set1_epi8(2)));
    r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(t3, idx),
                           _mm256_cmpeq_epi8(quarter, _mm256_set1_epi8(3)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r);
  }
}

}  // namespace

void prepare_encoding() {
  if (encoding_ready && std::memcmp(encoding_for, char_set, table_size) == 0) return;
  std::memcpy(encoding_for, char_set, table_size);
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
  decoding_ready = true;
}

size_t encode_line_stored(const unsigned char* in, unsigned char* out, int bytes_in) {
  const int cells = (bytes_in + 2) / 3;
  out[0] = char_set[bytes_in];
  if (have_avx2) {
    encode_cells_avx2(in, out + 1, cells);
  } else {
    encode_cells_scalar(in, out + 1, cells);
  }
  unsigned char* end = out + 1 + 4 * cells;
  end[0] = '\r';
  end[1] = '\n';
  return static_cast<size_t>(end + 2 - out);
}

int decode_line_clean(const unsigned char* line, size_t chars, unsigned char* out) {
  const int num_bytes = table[line[0]];
  const int cells = (num_bytes + 2) / 3;
  if (num_bytes == not_in_table || static_cast<size_t>(1 + 4 * cells) > chars) return -1;
  uint32_t bad = 0;
  const unsigned char* in = line + 1;
  for (int k = 0; k < cells; ++k, in += 4, out += 3) {
    uint32_t w;
    std::memcpy(&w, in, 4);
    const uint32_t hi = pair_values[w & 0xFFFF];
    const uint32_t lo = pair_values[w >> 16];
    bad |= hi | lo;
    const uint32_t bytes = __builtin_bswap32(((hi << 12) | lo) << 8);
    std::memcpy(out, &bytes, 4);
  }
  return (bad & pair_bad) ? -1 : num_bytes;
}

}  // namespace veldor
