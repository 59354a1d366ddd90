// The AVX2 region kernel of GF(2^16) (x86-64): thirty-two words a round, by nibble
// shuffles. Built with -mavx2, and empty unless the build has VELDOR_HAVE_AVX2; gf16.cpp
// takes it only on a processor that has AVX2.
#include "format/simd/gf16_kernels.h"

#if VELDOR_HAVE_AVX2
#include <immintrin.h>

namespace veldor {
namespace {

// A round loads and stores the 64 bytes it works on, so it stays inside the region while
// 64 bytes are left; the portable kernel takes the last words.
constexpr size_t round_bytes = 64;

void multiply_add(unsigned char* dst, const unsigned char* src, size_t bytes, uint16_t c) {
  if (c == 0) return;
  Gf16NibbleTables t;
  gf16_nibble_tables(c, t);
  __m256i lo[4];
  __m256i hi[4];
  for (int p = 0; p < 4; ++p) {
    lo[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[p])));
    hi[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[p])));
  }
  // In each lane, the even (low) bytes of its eight words to the low half, the odd (high)
  // ones above them. The lanes stay apart throughout: the 64-bit unpacks gather the low
  // bytes of a's and b's words lane by lane, and the byte unpacks give them back in a's and
  // b's order.
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + round_bytes <= bytes; i += round_bytes) {
    const __m256i a = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), split);
    const __m256i b = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32)), split);
    const __m256i low = _mm256_unpacklo_epi64(a, b);
    const __m256i high = _mm256_unpackhi_epi64(a, b);
    const __m256i n0 = _mm256_and_si256(low, nibble);
    const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(low, 4), nibble);
    const __m256i n2 = _mm256_and_si256(high, nibble);
    const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(high, 4), nibble);
    const __m256i plo = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(lo[0], n0), _mm256_shuffle_epi8(lo[1], n1)),
        _mm256_xor_si256(_mm256_shuffle_epi8(lo[2], n2), _mm256_shuffle_epi8(lo[3], n3)));
    const __m256i phi = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(hi[0], n0), _mm256_shuffle_epi8(hi[1], n1)),
        _mm256_xor_si256(_mm256_shuffle_epi8(hi[2], n2), _mm256_shuffle_epi8(hi[3], n3)));
    __m256i* out = reinterpret_cast<__m256i*>(dst + i);
    _mm256_storeu_si256(out,
                        _mm256_xor_si256(_mm256_loadu_si256(out), _mm256_unpacklo_epi8(plo, phi)));
    _mm256_storeu_si256(
        out + 1, _mm256_xor_si256(_mm256_loadu_si256(out + 1), _mm256_unpackhi_epi8(plo, phi)));
  }
  gf16_multiply_add_portable(dst + i, src + i, bytes - i, c);
}

}  // namespace

const Gf16Kernel gf16_avx2_kernel = {"avx2", multiply_add};

}  // namespace veldor
#endif
