// The hot-path line coders give exactly the bytes of encode_line and decode_line, each
// set of coders the build holds (portable, AVX2, NEON), and touch nothing past the slack
// of fastpath.h: their buffers end at an inaccessible page.
#include "format/fastpath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "capture.h"
#include "format/codec.h"
#include "format/tables.h"
#include "guarded.h"
#include "state.h"
#include "tempdir.h"

namespace {

using namespace veldor;
using veldor_test::Guarded;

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

// The coders of each instruction set; a set this build or processor lacks is skipped.
class FastPath : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!use_line_coders(GetParam())) GTEST_SKIP() << GetParam() << " coders are not here";
  }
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
  // Strangers to every table: a byte above 127, DEL, a control character.
  const unsigned char strangers[] = {0xC8, 0x7F, 0x01};
  for (int which = 0; which < 3; ++which) {
    use_table(which);
    for (int n = 0; n <= largest_count; ++n) {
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
        if (bad >= 0) copy[bad] = strangers[bad % 3];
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

// A stored data line as encode_line codes it, its newline as CR LF.
std::string stored_line(const unsigned char* bytes, int n) {
  unsigned char line[256];
  const int len = encode_line(bytes, line, n);
  line[len - 1] = '\r';
  return std::string(reinterpret_cast<char*>(line), static_cast<size_t>(len)) + "\n";
}

// Every line length, each table: the input has exactly encode_slack_before bytes before
// it (against the front guard) or encode_slack_after past it (against the back guard),
// and the output exactly encode_slack_after past the stored line.
TEST_P(FastPath, EncodingStaysInsideItsSlack) {
  const std::string data = veldor_test::random_bytes(4096, 5);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  Guarded in_mem(4096), out_mem(4096);
  for (int which = 0; which < 3; ++which) {
    use_table(which);
    for (int n = 1; n <= max_line_bytes; ++n) {
      SCOPED_TRACE("table " + std::to_string(which) + ", " + std::to_string(n) + " bytes");
      const std::string expect = stored_line(bytes, n);
      // The bytes of a short last cell past the data are read as its pad.
      const size_t padded = 3 * static_cast<size_t>(cells_for(n));
      unsigned char* front = in_mem.at_front(encode_slack_before + n + encode_slack_after);
      unsigned char* back = in_mem.at_back(0) - encode_slack_after - n;
      for (unsigned char* in : {front + encode_slack_before, back}) {
        std::memcpy(in, bytes, padded);
        unsigned char* out = out_mem.at_back(expect.size() + encode_slack_after);
        ASSERT_EQ(encode_line_stored(in, out, n), expect.size());
        ASSERT_EQ(std::string(reinterpret_cast<char*>(out), expect.size()), expect);
      }
      if (n % 3 != 0) continue;
      // Runs of full lines, the run against the guards.
      const size_t lines = 5;
      std::string run;
      for (size_t l = 0; l < lines; ++l) run += stored_line(bytes + l * n, n);
      unsigned char* in = in_mem.at_back(0) - encode_slack_after - lines * n;
      std::memcpy(in, bytes, lines * n);
      unsigned char* out = out_mem.at_back(run.size() + encode_slack_after);
      ASSERT_EQ(encode_lines_stored(in, out, n, lines), run.size());
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out), run.size()), run);
    }
  }
}

// Every count, each table: the line's cells end decode_slack_after bytes before the back
// guard, and the output room ends decode_slack_after past the data; then runs of plain
// lines the same way.
TEST_P(FastPath, DecodingStaysInsideItsSlack) {
  const std::string data = veldor_test::random_bytes(4096, 3);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  Guarded in_mem(4096), out_mem(4096);
  for (int which = 0; which < 3; ++which) {
    use_table(which);
    for (int n = 0; n <= largest_count; ++n) {
      SCOPED_TRACE("table " + std::to_string(which) + ", " + std::to_string(n) + " bytes");
      const std::string line = stored_line(bytes, n);
      const size_t cells_end = 1 + 4 * static_cast<size_t>(cells_for(n));
      unsigned char* in = in_mem.at_back(cells_end + decode_slack_after);
      std::memcpy(in, line.data(), line.size());
      const size_t room = static_cast<size_t>(n) + decode_slack_after;
      unsigned char* out = out_mem.at_back(room);
      ASSERT_EQ(decode_line_clean(in, cells_end, out), n);
      ASSERT_EQ(std::memcmp(out, bytes, static_cast<size_t>(n)), 0);

      if (n == 0) continue;  // a zero-count line is plain only with more after it
      const size_t lines = 4;
      std::string run;
      for (size_t l = 0; l < lines; ++l) run += stored_line(bytes + l * n, n);
      in = in_mem.at_back(run.size() - 2 + decode_slack_after);
      std::memcpy(in, run.data(), run.size());
      out = out_mem.at_back(lines * n + decode_slack_after);
      const PlainLines got = decode_plain_lines(in, run.size(), out, lines * n + decode_slack_after,
                                                room, 1 << 20);
      ASSERT_EQ(got.lines, lines);
      ASSERT_EQ(got.consumed, run.size());
      ASSERT_EQ(got.produced, lines * n);
      ASSERT_EQ(std::memcmp(out, bytes, lines * n), 0);
    }
  }
}

// A stored line damaged by kind: a stranger at `where`, the CR dropped (LF alone), no
// line end, a character short, or the end line instead; from kind 5 on, as it was.
void damage(std::string& line, unsigned kind, unsigned where) {
  switch (kind) {
    case 0:
      line[1 + where % (line.size() - 1)] = '\x01';
      break;
    case 1:
      line.erase(line.size() - 2, 1);
      break;
    case 2:
      line.erase(line.size() - 2);
      break;
    case 3:
      line.erase(1, 1);
      break;
    case 4:
      line = "end\r\n";
      break;
    default:
      break;
  }
}

// Runs of lines of every kind (clean, with a stranger, LF or CR LF or no line end, too
// short, a zero count, the end line), each table: a run stops where the portable coders'
// run stops, with the same bytes, also when the output room or the input budget ends it.
TEST_P(FastPath, PlainRunsStopWhereThePortableRunStops) {
  const std::string data = veldor_test::random_bytes(1 << 16, 13);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  unsigned seed = 1;
  auto next = [&seed](unsigned below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  for (int which = 0; which < 3; ++which) {
    use_table(which);
    for (int trial = 0; trial < 300; ++trial) {
      std::string in;
      for (int l = 0; l < 12; ++l) {
        const int n = static_cast<int>(next(64));
        std::string line = stored_line(bytes + next(60000), n);
        damage(line, next(40), next(1000));
        in += line;
      }
      const size_t room = 64 * 12 + decode_slack_after;
      // The room a line needs, or more (the decoder asks for line_buffer_size).
      const size_t per_line = decode_line_writes + next(200);
      const int64_t budget = next(2) ? int64_t{1} << 40 : next(900);
      std::vector<unsigned char> padded(in.begin(), in.end());
      padded.resize(in.size() + decode_slack_after);
      std::vector<unsigned char> want(room), got(room);
      ASSERT_TRUE(use_line_coders("portable"));
      const PlainLines a = decode_plain_lines(padded.data(), in.size(), want.data(), room, per_line,
                                              budget);
      ASSERT_TRUE(use_line_coders(GetParam()));
      const PlainLines b = decode_plain_lines(padded.data(), in.size(), got.data(), room, per_line,
                                              budget);
      SCOPED_TRACE("table " + std::to_string(which) + ", trial " + std::to_string(trial));
      ASSERT_EQ(b.lines, a.lines);
      ASSERT_EQ(b.consumed, a.consumed);
      ASSERT_EQ(b.produced, a.produced);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), a.produced), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachCoder, FastPath, testing::Values("portable", "avx2", "neon"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The vector coders of the build's target are there: the coder tests above would only be
// skipped if the build left them out.
TEST(LineCoders, TheBuildHoldsTheVectorCodersOfItsTarget) {
  EXPECT_STREQ(vector_coders_built(), VELDOR_TARGET_VECTOR_CODERS);
}

// A checked build stops a coder that would run on the tables of an earlier table.
TEST(LineCodersDeathTest, ACheckedBuildStopsCodersOnStaleTables) {
  if (!coder_tables_checked()) GTEST_SKIP() << "only a checked build checks the tables";
  use_table(0);
  alignas(32) unsigned char in[encode_slack_before + 64 + encode_slack_after] = {};
  unsigned char out[256] = {};
  char_set = xx_chars;  // not prepared
  EXPECT_DEATH(encode_line_stored(in + encode_slack_before, out, 45), "stale tables");
  ASSERT_EQ(build_table(), 0);
  unsigned char line[decode_line_reads] = {'M'};
  EXPECT_DEATH(decode_line_clean(line, 61, out), "stale tables");
  prepare_encoding();
  prepare_decoding();
  EXPECT_TRUE(encoding_prepared());
  EXPECT_TRUE(decoding_prepared());
  veldor_test::reset_state();
}

}  // namespace
