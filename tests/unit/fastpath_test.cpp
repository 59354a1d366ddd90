// The hot-path line coders give exactly the bytes of encode_line and decode_line, with
// the vector code and with the portable code.
#include "format/fastpath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/settings.h"
#include "capture.h"
#include "format/codec.h"
#include "format/tables.h"
#include "state.h"
#include "tempdir.h"

namespace {

using namespace veldor;

// A table in use: uuencode, xxencode, or a shuffled custom one.
void use_table(int which) {
  xx_set = flag_off;
  ext_set = flag_off;
  build_uu_chars();
  if (which == 0) {
    char_set = uu_chars;
  } else if (which == 1) {
    char_set = xx_chars;
  } else {
    // 64 distinct printable characters in a scrambled order.
    for (int p = 0; p < table_size; ++p)
      ext_chars[p] = static_cast<unsigned char>(33 + (p * 37) % 94);
    ext_set = flag_on;
    char_set = ext_chars;
  }
  ASSERT_EQ(build_table(), 0);
  prepare_encoding();
  prepare_decoding();
}

class FastPath : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { use_vector_code(GetParam()); }
  void TearDown() override { veldor_test::reset_state(); }
};

TEST_P(FastPath, EncodesLikeEncodeLine) {
  const std::string data = veldor_test::random_bytes(4096, 7);
  for (int which = 0; which < 3; ++which) {
    use_table(which);
    for (int n = 1; n <= max_line_bytes; ++n) {
      for (int offset : {0, 1, 100, 999}) {
        alignas(32) unsigned char in[encode_slack_before + 256 + encode_slack_after] = {};
        std::memcpy(in + encode_slack_before, data.data() + offset, 64);
        unsigned char expect[256], got[256 + encode_slack_after];
        const int len = encode_line(in + encode_slack_before, expect, n);
        const size_t stored = encode_line_stored(in + encode_slack_before, got, n);
        ASSERT_EQ(stored, static_cast<size_t>(len) + 1) << n;
        expect[len - 1] = '\r';
        expect[len] = '\n';
        ASSERT_EQ(std::memcmp(expect, got, stored), 0) << "table " << which << " bytes " << n;
      }
    }
  }
}

TEST_P(FastPath, DecodesLikeDecodeLineAndRefusesWhatItRefuses) {
  const std::string data = veldor_test::random_bytes(4096, 11);
  for (int which = 0; which < 3; ++which) {
    use_table(which);
    for (int n = 0; n <= 63; ++n) {
      unsigned char in[256] = {};
      std::memcpy(in, data.data() + n, 64);
      unsigned char line[256 + 64] = {};
      const int len = encode_line(in, line, n);  // the count character may pass 57 here
      line[len] = '\0';
      const size_t chars = static_cast<size_t>(len) - 1;
      // Clean, then with a stranger at every place of the line (the newline included).
      for (int bad = -1; bad < len; ++bad) {
        unsigned char copy[256 + 64];
        std::memcpy(copy, line, sizeof copy);
        if (bad >= 0) copy[bad] = (bad % 2) ? 0xC8 : '\x7f';
        unsigned char expect[256] = {}, got[256 + 64] = {};
        unsigned char work[256 + 64];
        std::memcpy(work, copy, sizeof work);
        int want = 0;
        veldor_test::captured([&] { want = decode_line(work, expect); });
        const int have = decode_line_clean(copy, chars, got);
        if (want < 0) {
          ASSERT_EQ(have, -1) << "table " << which << " n " << n << " bad at " << bad;
        } else {
          ASSERT_EQ(have, want) << "table " << which << " n " << n << " bad at " << bad;
          ASSERT_EQ(std::memcmp(expect, got, static_cast<size_t>(want)), 0);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VectorAndPortable, FastPath, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Vector" : "Portable";
                         });

}  // namespace
