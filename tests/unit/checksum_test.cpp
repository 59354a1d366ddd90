// CRC-32 against published check values, whole and joined from pieces; and summed in
// pieces on the pool, against a plain bitwise CRC-32.
#include "platform/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/crc_pieces.h"

namespace veldor {
namespace {

// The CRC-32 one bit at a time (reflected, polynomial edb88320): slow and plain, and no
// part of the program.
uint32_t bitwise_crc(const unsigned char* p, size_t n) {
  uint32_t c = 0xffffffff;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xedb88320 & (0U - (c & 1)));
  }
  return ~c;
}

struct Vector {
  const char* text;
  uint32_t crc;
};

// The check value of the CRC-32 catalogue, and two texts whose CRC is widely published.
constexpr Vector vectors[] = {
    {"", 0x00000000},
    {"123456789", 0xcbf43926},
    {"The quick brown fox jumps over the lazy dog", 0x414fa339},
};

TEST(Checksum, GivesThePublishedValues) {
  for (const Vector& v : vectors) {
    EXPECT_EQ(crc32_update(0, v.text, std::strlen(v.text)), v.crc) << v.text;
  }
}

TEST(Checksum, PiecesJoinToTheWholeValue) {
  for (const Vector& v : vectors) {
    size_t n = std::strlen(v.text);
    for (size_t cut = 0; cut <= n; ++cut) {
      uint32_t first = crc32_update(0, v.text, cut);
      uint32_t second = crc32_update(0, v.text + cut, n - cut);
      EXPECT_EQ(crc32_update(first, v.text + cut, n - cut), v.crc) << v.text << " at " << cut;
      EXPECT_EQ(crc32_combine_pieces(first, second, static_cast<int64_t>(n - cut)), v.crc)
          << v.text << " at " << cut;
    }
  }
}

// A second piece longer than one step of the library's lengths takes the stepped path.
TEST(Checksum, JoinsPastOneGibibyte) {
  const int64_t length = (int64_t{1} << 30) + 12345;
  std::vector<unsigned char> zeros(1 << 20);
  uint32_t crc_of_zeros = 0;
  int64_t left = length;
  while (left > 0) {
    size_t piece = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
    crc_of_zeros = crc32_update(crc_of_zeros, zeros.data(), piece);
    left -= piece;
  }
  uint32_t head = crc32_update(0, "123456789", 9);
  uint32_t whole = head;
  left = length;
  while (left > 0) {
    size_t piece = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
    whole = crc32_update(whole, zeros.data(), piece);
    left -= piece;
  }
  EXPECT_EQ(crc32_combine_pieces(head, crc_of_zeros, length), whole);
}

// Pieces on jobs and pieces summed here, in every mix: small ones between large ones,
// more large ones than are summed at once, waits in between; the value is the CRC-32 of
// the bytes in the order given.
TEST(CrcPieces, JoinsThePiecesInTheirOrder) {
  ASSERT_EQ(bitwise_crc(reinterpret_cast<const unsigned char*>("123456789"), 9), 0xcbf43926U);
  std::vector<unsigned char> bytes(6 << 20);
  uint32_t seed = 12345;
  for (unsigned char& b : bytes)
    b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 23);
  const size_t large = CrcPieces::least_beside;
  const std::vector<std::vector<size_t>> runs = {
      {},
      {0, 0},
      {9},
      {large - 1, 1, large},
      {large, large, large, large, large},
      {1 << 20, 3, 1 << 20, (1 << 20) + 7, 5, large, 2 << 20},
  };
  for (bool waits : {false, true}) {
    for (const std::vector<size_t>& run : runs) {
      CrcPieces crc;
      size_t at = 0;
      for (size_t n : run) {
        crc.add(bytes.data() + at, n);
        if (waits) crc.settle(1);
        at += n;
      }
      EXPECT_EQ(crc.value(), bitwise_crc(bytes.data(), at)) << run.size() << " pieces, " << at;
    }
  }
}

}  // namespace
}  // namespace veldor
