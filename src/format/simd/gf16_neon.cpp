// The NEON region kernel of GF(2^16) (aarch64): sixteen words a round, by table look-ups.
// Every aarch64 processor has NEON, so it is built without extra flags and chosen wherever
// it is built; the file is empty unless the build has VELDOR_HAVE_NEON.
#include "format/simd/gf16_kernels.h"

#if VELDOR_HAVE_NEON
#include <arm_neon.h>

namespace veldor {
namespace {

// A round loads and stores the 32 bytes it works on, so it stays inside the region while
// 32 bytes are left; the portable kernel takes the last words.
constexpr size_t round_bytes = 32;

void multiply_add(unsigned char* dst, const unsigned char* src, size_t bytes, uint16_t c) {
  if (c == 0) return;
  Gf16NibbleTables t;
  gf16_nibble_tables(c, t);
  uint8x16_t lo[4];
  uint8x16_t hi[4];
  for (int p = 0; p < 4; ++p) {
    lo[p] = vld1q_u8(t.lo[p]);
    hi[p] = vld1q_u8(t.hi[p]);
  }
  const uint8x16_t nibble = vdupq_n_u8(0x0F);
  size_t i = 0;
  for (; i + round_bytes <= bytes; i += round_bytes) {
    // The two-way load splits sixteen words into their low and high bytes; the two-way
    // store joins them again.
    const uint8x16x2_t w = vld2q_u8(src + i);
    const uint8x16_t n0 = vandq_u8(w.val[0], nibble);
    const uint8x16_t n1 = vshrq_n_u8(w.val[0], 4);
    const uint8x16_t n2 = vandq_u8(w.val[1], nibble);
    const uint8x16_t n3 = vshrq_n_u8(w.val[1], 4);
    uint8x16x2_t d = vld2q_u8(dst + i);
    d.val[0] = veorq_u8(d.val[0], veorq_u8(veorq_u8(vqtbl1q_u8(lo[0], n0), vqtbl1q_u8(lo[1], n1)),
                                           veorq_u8(vqtbl1q_u8(lo[2], n2), vqtbl1q_u8(lo[3], n3))));
    d.val[1] = veorq_u8(d.val[1], veorq_u8(veorq_u8(vqtbl1q_u8(hi[0], n0), vqtbl1q_u8(hi[1], n1)),
                                           veorq_u8(vqtbl1q_u8(hi[2], n2), vqtbl1q_u8(hi[3], n3))));
    vst2q_u8(dst + i, d);
  }
  gf16_multiply_add_portable(dst + i, src + i, bytes - i, c);
}

}  // namespace

const Gf16Kernel gf16_neon_kernel = {"neon", multiply_add};

}  // namespace veldor
#endif
