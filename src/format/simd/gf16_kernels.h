// The region multiply-add kernels of GF(2^16), one per instruction set, and the product
// tables they read.
//
// Each kernel (the portable one in format/gf16.cpp; gf16_ssse3.cpp, gf16_avx2.cpp,
// gf16_neon.cpp) fills one Gf16Kernel; the vector files are empty where their instruction
// set is not built, and call no inline function of another file (see coders.h for why).
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldor {

// The products of one constant c with every 4-bit piece of a word: the product of c with
// n << 4p is lo[p][n] | hi[p][n] << 8. A word's product is the XOR of its four pieces'.
struct Gf16NibbleTables {
  alignas(16) unsigned char lo[4][16];
  alignas(16) unsigned char hi[4][16];
};
void gf16_nibble_tables(uint16_t c, Gf16NibbleTables& t);

struct Gf16Kernel {
  const char* name;
  // dst[i] ^= c * src[i] over bytes / 2 little-endian words (gf16_multiply_add).
  void (*multiply_add)(unsigned char* dst, const unsigned char* src, size_t bytes, uint16_t c);
};

// The reference, which the vector kernels also run for the words past their last round.
void gf16_multiply_add_portable(unsigned char* dst, const unsigned char* src, size_t bytes,
                                uint16_t c);

extern const Gf16Kernel gf16_portable_kernel;
extern const Gf16Kernel gf16_ssse3_kernel;  // defined only where gf16_ssse3.cpp is built
extern const Gf16Kernel gf16_avx2_kernel;   // defined only where gf16_avx2.cpp is built
extern const Gf16Kernel gf16_neon_kernel;   // defined only where gf16_neon.cpp is built

}  // namespace veldor
