// CRC-32 against published check values, whole and joined from pieces.
#include "platform/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace veldor {
namespace {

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

}  // namespace
}  // namespace veldor
