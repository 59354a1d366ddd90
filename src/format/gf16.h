// Arithmetic in GF(2^16) with the generator 0x1100B (x^16 + x^12 + x^3 + x + 1), the field
// of PAR 2.0's recovery slices, and the region multiply-add that their coding is made of.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldor {

inline constexpr uint32_t gf16_generator = 0x1100B;
// The order of the multiplicative group: every power of an element repeats after it.
inline constexpr uint32_t gf16_order = 65535;

// a times b.
uint16_t gf16_multiply(uint16_t a, uint16_t b);
// The element whose product with a is 1; a must not be 0.
uint16_t gf16_inverse(uint16_t a);
// a to the power e (0^0 is 1).
uint16_t gf16_power(uint16_t a, uint64_t e);

// dst[i] ^= c * src[i] for the bytes / 2 words at dst and src, each word 16 bits, little
// endian; bytes must be even. The regions may have any alignment but must not overlap,
// unless they are the same. Runs on the fastest kernel that this processor has.
void gf16_multiply_add(void* dst, const void* src, size_t bytes, uint16_t c);
// The same over n bytes where n may be odd: the last byte of an odd n is the low byte of
// a word whose high byte is zero, and dst must have room for that whole word (the end of a
// short last slice, padded with zeros).
void gf16_multiply_add_padded(void* dst, const void* src, size_t n, uint16_t c);

// The kernel that gf16_multiply_add runs on ("portable", "ssse3", "avx2", "neon").
const char* gf16_kernel_name();
// Makes gf16_multiply_add run on the kernel of that name (for the tests and the benchmark);
// false, and nothing changed, when the build or the processor lacks it.
bool use_gf16_kernel(const char* name);
// The names of the vector kernels of this build, blank-separated, or "".
const char* gf16_vector_kernels_built();

}  // namespace veldor
