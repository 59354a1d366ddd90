// The SSSE3 region kernel of GF(2^16) (x86-64): sixteen words a round, by nibble shuffles.
// Built with -mssse3, and empty unless the build has VELDOR_HAVE_SSSE3; gf16.cpp takes it
// only on a processor that has SSSE3.
#include "format/simd/gf16_kernels.h"

#if VELDOR_HAVE_SSSE3
#include <tmmintrin.h>

namespace veldor {
namespace {

// A round loads and stores the 32 bytes it works on, so it stays inside the region while
// 32 bytes are left; the portable kernel takes the last words.
constexpr size_t round_bytes = 32;

void multiply_add(unsigned char* dst, const unsigned char* src, size_t bytes, uint16_t c) {
  if (c == 0) return;
  Gf16NibbleTables t;
  gf16_nibble_tables(c, t);
  __m128i lo[4];
  __m128i hi[4];
  for (int p = 0; p < 4; ++p) {
    lo[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[p]));
    hi[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[p]));
  }
  // The even (low) bytes of eight words to the low half, the odd (high) ones above them.
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + round_bytes <= bytes; i += round_bytes) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)),
                                       split);
    const __m128i b = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16)), split);
    const __m128i low = _mm_unpacklo_epi64(a, b);
    const __m128i high = _mm_unpackhi_epi64(a, b);
    const __m128i n0 = _mm_and_si128(low, nibble);
    const __m128i n1 = _mm_and_si128(_mm_srli_epi16(low, 4), nibble);
    const __m128i n2 = _mm_and_si128(high, nibble);
    const __m128i n3 = _mm_and_si128(_mm_srli_epi16(high, 4), nibble);
    const __m128i plo = _mm_xor_si128(
        _mm_xor_si128(_mm_shuffle_epi8(lo[0], n0), _mm_shuffle_epi8(lo[1], n1)),
        _mm_xor_si128(_mm_shuffle_epi8(lo[2], n2), _mm_shuffle_epi8(lo[3], n3)));
    const __m128i phi = _mm_xor_si128(
        _mm_xor_si128(_mm_shuffle_epi8(hi[0], n0), _mm_shuffle_epi8(hi[1], n1)),
        _mm_xor_si128(_mm_shuffle_epi8(hi[2], n2), _mm_shuffle_epi8(hi[3], n3)));
    __m128i* out = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(out, _mm_xor_si128(_mm_loadu_si128(out), _mm_unpacklo_epi8(plo, phi)));
    _mm_storeu_si128(out + 1, _mm_xor_si128(_mm_loadu_si128(out + 1), _mm_unpackhi_epi8(plo, phi)));
  }
  gf16_multiply_add_portable(dst + i, src + i, bytes - i, c);
}

}  // namespace

const Gf16Kernel gf16_ssse3_kernel = {"ssse3", multiply_add};

}  // namespace veldor
#endif
