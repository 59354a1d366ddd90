// GF(2^16): the field's laws on samples, against multiplication by shifts, and every
// region kernel of the build against the portable one.
#include "format/gf16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tempdir.h"

namespace veldor {
namespace {

// Multiplication the slow way: shift and add, reducing by the generator.
uint16_t multiply_by_shifts(uint16_t a, uint16_t b) {
  uint32_t product = 0;
  uint32_t x = a;
  for (int bit = 0; bit < 16; ++bit) {
    if (b & (1 << bit)) product ^= x;
    x <<= 1;
    if (x & 0x10000) x ^= gf16_generator;
  }
  return static_cast<uint16_t>(product);
}

uint16_t random_element(veldor_test::Xorshift& r) { return static_cast<uint16_t>(r.next()); }

TEST(Gf16, MultipliesAsShiftsAndAddsDo) {
  veldor_test::Xorshift r(1);
  for (int i = 0; i < 100000; ++i) {
    const uint16_t a = random_element(r);
    const uint16_t b = random_element(r);
    ASSERT_EQ(gf16_multiply(a, b), multiply_by_shifts(a, b)) << a << " × " << b;
  }
  for (uint16_t a : {0, 1, 0xFFFF}) EXPECT_EQ(gf16_multiply(a, 0), 0);
}

TEST(Gf16, EveryNonZeroElementHasItsInverse) {
  for (uint32_t a = 1; a <= 0xFFFF; ++a) {
    ASSERT_EQ(multiply_by_shifts(static_cast<uint16_t>(a), gf16_inverse(static_cast<uint16_t>(a))),
              1)
        << a;
  }
}

TEST(Gf16, MultiplicationDistributesOverAddition) {
  veldor_test::Xorshift r(2);
  for (int i = 0; i < 100000; ++i) {
    const uint16_t a = random_element(r);
    const uint16_t b = random_element(r);
    const uint16_t c = random_element(r);
    ASSERT_EQ(gf16_multiply(a, b ^ c), gf16_multiply(a, b) ^ gf16_multiply(a, c));
  }
}

// 2 generates the whole group (the input slice constants are its powers), and powers add
// their exponents.
TEST(Gf16, PowersOfTwoRunThroughTheWholeGroup) {
  EXPECT_EQ(gf16_power(2, gf16_order), 1);
  for (uint32_t p : {3, 5, 17, 257}) EXPECT_NE(gf16_power(2, gf16_order / p), 1) << p;
  veldor_test::Xorshift r(3);
  for (int i = 0; i < 10000; ++i) {
    const uint16_t a = random_element(r);
    const uint64_t e = r.below(200000);
    const uint64_t f = r.below(200000);
    ASSERT_EQ(gf16_multiply(gf16_power(a, e), gf16_power(a, f)), gf16_power(a, e + f));
  }
  EXPECT_EQ(gf16_power(0, 0), 1);
  EXPECT_EQ(gf16_power(0, 5), 0);
  EXPECT_EQ(gf16_power(0x1234, 1), 0x1234);
}

// dst ^= c × src word by word, with the scalar multiplication.
void reference(unsigned char* dst, const unsigned char* src, size_t bytes, uint16_t c) {
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t p = gf16_multiply(static_cast<uint16_t>(src[i] | src[i + 1] << 8), c);
    dst[i] ^= static_cast<unsigned char>(p);
    dst[i + 1] ^= static_cast<unsigned char>(p >> 8);
  }
}

class Gf16Kernels : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!use_gf16_kernel(GetParam())) GTEST_SKIP() << GetParam() << " is not here";
  }
  // Back to the best kernel, as the program starts.
  void TearDown() override {
    for (const char* k : {"avx2", "ssse3", "neon", "portable"}) {
      if (use_gf16_kernel(k)) return;
    }
  }
};

// Lengths around every kernel's round (32 and 64 bytes) and long ones, at every alignment
// of both regions, with the constants at the field's edges and random ones; the bytes
// around the destination stay as they were, and a region may be its own source.
TEST_P(Gf16Kernels, GiveThePortableProductsOnRandomRegions) {
  veldor_test::Xorshift r(4);
  const size_t lengths[] = {0, 2, 4, 30, 32, 34, 62, 64, 66, 96, 126, 128, 130, 1000, 65538};
  const uint16_t constants[] = {0, 1, 2, 0x8000, 0xFFFF, 0x100B, random_element(r)};
  constexpr size_t guard = 64;
  for (size_t bytes : lengths) {
    for (size_t src_at = 0; src_at < 4; ++src_at) {
      for (size_t dst_at : {size_t{0}, size_t{1}, size_t{3}, size_t{16}}) {
        for (uint16_t c : constants) {
          const std::string src = veldor_test::random_bytes(bytes + src_at, r.next() & 0xFFFF);
          std::string base = veldor_test::random_bytes(bytes + 2 * guard, r.next() & 0xFFFF);
          std::vector<unsigned char> want(base.begin(), base.end());
          std::vector<unsigned char> got(base.begin(), base.end());
          auto* s = reinterpret_cast<const unsigned char*>(src.data()) + src_at;
          reference(want.data() + guard + dst_at % guard, s, bytes, c);
          gf16_multiply_add(got.data() + guard + dst_at % guard, s, bytes, c);
          ASSERT_EQ(got, want) << bytes << " bytes, source at " << src_at << ", destination at "
                               << dst_at << ", constant " << c;
        }
      }
    }
  }
  const std::string bytes = veldor_test::random_bytes(1000, 5);
  std::vector<unsigned char> same(bytes.begin(), bytes.end());
  std::vector<unsigned char> want(bytes.begin(), bytes.end());
  reference(want.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
            0x4321);
  gf16_multiply_add(same.data(), same.data(), same.size(), 0x4321);
  EXPECT_EQ(same, want) << "in place";
}

INSTANTIATE_TEST_SUITE_P(Each, Gf16Kernels, testing::Values("portable", "ssse3", "avx2", "neon"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The vector kernels of the build's target are there, and the best of them runs.
TEST(Gf16Kernel, TheBuildHoldsTheKernelsOfItsTarget) {
  EXPECT_STREQ(gf16_vector_kernels_built(), VELDOR_TARGET_GF16_KERNELS);
  EXPECT_FALSE(use_gf16_kernel("none"));
}

// An odd length: the last byte is a word's low byte, its high byte zero.
TEST(Gf16, PaddedRegionsTakeTheLastByteAsAWholeWord) {
  const unsigned char src[3] = {0x34, 0x12, 0x56};
  unsigned char dst[4] = {1, 2, 3, 4};
  gf16_multiply_add_padded(dst, src, 3, 0x0203);
  const uint16_t first = gf16_multiply(0x1234, 0x0203);
  const uint16_t last = gf16_multiply(0x0056, 0x0203);
  EXPECT_EQ(dst[0], 1 ^ (first & 0xFF));
  EXPECT_EQ(dst[1], 2 ^ (first >> 8));
  EXPECT_EQ(dst[2], 3 ^ (last & 0xFF));
  EXPECT_EQ(dst[3], 4 ^ (last >> 8));
}

}  // namespace
}  // namespace veldor
