// GF(2^16) by logarithm tables, and the choice of the region kernel, made once.
#include "format/gf16.h"

#include <bit>
#include <cstring>

#include "format/simd/gf16_kernels.h"

namespace veldor {
namespace {

// exp[i] = 2^i for i below twice the group's order (so that a sum of two logarithms needs
// no reduction), log[x] for x from 1.
struct LogTables {
  uint16_t exp[2 * gf16_order];
  uint16_t log[65536];
};

LogTables make_log_tables() {
  LogTables t{};
  uint32_t x = 1;
  for (uint32_t i = 0; i < gf16_order; ++i) {
    t.exp[i] = static_cast<uint16_t>(x);
    t.exp[i + gf16_order] = static_cast<uint16_t>(x);
    t.log[x] = static_cast<uint16_t>(i);
    x <<= 1;
    if (x & 0x10000) x ^= gf16_generator;
  }
  return t;
}

const LogTables& log_tables() {
  static const LogTables t = make_log_tables();
  return t;
}

// c times x^k for k from 0 to 15: a product is the XOR of these over the bits of the
// other factor.
void shifted_products(uint16_t c, uint16_t out[16]) {
  uint32_t x = c;
  for (int k = 0; k < 16; ++k) {
    out[k] = static_cast<uint16_t>(x);
    x <<= 1;
    if (x & 0x10000) x ^= gf16_generator;
  }
}

#if VELDOR_HAVE_AVX2 || VELDOR_HAVE_SSSE3
bool processor_has(bool avx2) noexcept {
  __builtin_cpu_init();  // may run before the run-time library's own start-up code
  return avx2 ? __builtin_cpu_supports("avx2") : __builtin_cpu_supports("ssse3");
}
#endif

struct Choice {
  const Gf16Kernel* kernel;
  bool (*runs_here)() noexcept;
};

// Best first. Every aarch64 processor has NEON.
const Choice choices[] = {
#if VELDOR_HAVE_AVX2
    {&gf16_avx2_kernel, []() noexcept { return processor_has(true); }},
#endif
#if VELDOR_HAVE_SSSE3
    {&gf16_ssse3_kernel, []() noexcept { return processor_has(false); }},
#endif
#if VELDOR_HAVE_NEON
    {&gf16_neon_kernel, []() noexcept { return true; }},
#endif
    {&gf16_portable_kernel, []() noexcept { return true; }},
};

const Gf16Kernel* best_kernel() noexcept {
  for (const Choice& c : choices) {
    if (c.runs_here()) return c.kernel;
  }
  return &gf16_portable_kernel;
}

const Gf16Kernel* kernel = best_kernel();  // chosen once, at start-up

}  // namespace

uint16_t gf16_multiply(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const LogTables& t = log_tables();
  return t.exp[t.log[a] + t.log[b]];
}

uint16_t gf16_inverse(uint16_t a) {
  const LogTables& t = log_tables();
  return t.exp[(gf16_order - t.log[a]) % gf16_order];
}

uint16_t gf16_power(uint16_t a, uint64_t e) {
  if (e == 0) return 1;
  if (a == 0) return 0;
  const LogTables& t = log_tables();
  return t.exp[(t.log[a] * (e % gf16_order)) % gf16_order];
}

void gf16_nibble_tables(uint16_t c, Gf16NibbleTables& t) {
  uint16_t shifted[16];
  shifted_products(c, shifted);
  // Each entry is an earlier one (n without its lowest bit) plus one shifted product.
  for (int p = 0; p < 4; ++p) {
    uint16_t products[16];
    products[0] = 0;
    for (int n = 1; n < 16; ++n) {
      products[n] = static_cast<uint16_t>(
          products[n & (n - 1)] ^ shifted[4 * p + std::countr_zero(static_cast<unsigned>(n))]);
    }
    for (int n = 0; n < 16; ++n) {
      t.lo[p][n] = static_cast<unsigned char>(products[n]);
      t.hi[p][n] = static_cast<unsigned char>(products[n] >> 8);
    }
  }
}

// Two tables of the products with every low byte and every high byte, built from the
// shifted products: one look-up in each a word.
void gf16_multiply_add_portable(unsigned char* dst, const unsigned char* src, size_t bytes,
                                uint16_t c) {
  if (c == 0) return;
  uint16_t shifted[16];
  shifted_products(c, shifted);
  uint16_t low[256];
  uint16_t high[256];
  low[0] = 0;
  high[0] = 0;
  for (int b = 1; b < 256; ++b) {
    const int bit = std::countr_zero(static_cast<unsigned>(b));
    low[b] = static_cast<uint16_t>(low[b & (b - 1)] ^ shifted[bit]);
    high[b] = static_cast<uint16_t>(high[b & (b - 1)] ^ shifted[bit + 8]);
  }
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t p = low[src[i]] ^ high[src[i + 1]];
    dst[i] ^= static_cast<unsigned char>(p);
    dst[i + 1] ^= static_cast<unsigned char>(p >> 8);
  }
}

const Gf16Kernel gf16_portable_kernel = {"portable", gf16_multiply_add_portable};

void gf16_multiply_add(void* dst, const void* src, size_t bytes, uint16_t c) {
  kernel->multiply_add(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src),
                       bytes, c);
}

void gf16_multiply_add_padded(void* dst, const void* src, size_t n, uint16_t c) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  const size_t even = n & ~size_t{1};
  gf16_multiply_add(d, s, even, c);
  if (even != n) {
    const unsigned char last[2] = {s[even], 0};
    gf16_multiply_add(d + even, last, 2, c);
  }
}

const char* gf16_kernel_name() { return kernel->name; }

bool use_gf16_kernel(const char* name) {
  for (const Choice& c : choices) {
    if (std::strcmp(c.kernel->name, name) == 0 && c.runs_here()) {
      kernel = c.kernel;
      return true;
    }
  }
  return false;
}

const char* gf16_vector_kernels_built() {
#if VELDOR_HAVE_AVX2 && VELDOR_HAVE_SSSE3
  return "avx2 ssse3";
#elif VELDOR_HAVE_NEON
  return "neon";
#else
  return "";
#endif
}

}  // namespace veldor
