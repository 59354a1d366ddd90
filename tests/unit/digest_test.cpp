// MD5 against the test suite of RFC 1321, whole and fed in pieces.
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace veldor {
namespace {

// Lowercase digits, to match the expected strings below; the zero padding keeps two for each byte,
// so 0x0c gives "0c" and not "c".
std::string hex(const Md5Digest& d) {
  std::string s;
  // Two digits and the terminating zero that snprintf adds.
  char two[3];
  for (unsigned char b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

struct Vector {
  const char* text;
  const char* md5;
};

constexpr Vector rfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, GivesTheValuesOfRfc1321WholeAndInPieces) {
  Md5 m;  // one object for all: finish starts a new digest
  for (const Vector& v : rfc1321) {
    const size_t n = std::strlen(v.text);
    EXPECT_EQ(hex(md5_of(v.text, n)), v.md5) << v.text;
    // The 80-character text goes in as eleven pieces of 7 and one of 3; the tenth covers bytes 63
    // to 69 and so straddles MD5's 64-byte block boundary. The empty text gets no update at all
    // before finish.
    for (size_t at = 0; at < n; at += 7) m.update(v.text + at, std::min<size_t>(7, n - at));
    EXPECT_EQ(hex(m.finish()), v.md5) << v.text << " in pieces of 7";
  }
}

}  // namespace
}  // namespace veldor
