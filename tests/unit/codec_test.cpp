// Coding of cells and data lines, and the bad-data reports of decoding.
#include "format/codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "capture.h"
#include "format/layout.h"
#include "format/tables.h"
#include "state.h"
#include "tempdir.h"

namespace {

using namespace veldor;

void use_table(unsigned char* set) {
  xx_set = set == xx_chars ? flag_on : flag_off;
  ext_set = flag_off;
  build_uu_chars();
  char_set = set;
  ASSERT_EQ(build_table(), 0);
}

class Codec : public testing::Test {
 protected:
  void SetUp() override {
    veldor_test::reset_state();
    line_count = 1;
  }
  void TearDown() override { veldor_test::reset_state(); }

  // Encodes `data` (padded with `pad` to whole cells) as a data line.
  static std::string line_for(const std::string& data, char pad = '\0') {
    std::string in = data + std::string(2, pad);
    unsigned char out[line_buffer_size];
    int n = encode_line(reinterpret_cast<const unsigned char*>(in.data()), out,
                        static_cast<int>(data.size()));
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  }

  // Decodes one line as the reader hands it over (zero-terminated); the result, the
  // bytes it placed (result bytes, or none) and what it printed.
  struct Decoded {
    int result;
    std::string bytes;
    std::string printed;
  };
  static Decoded decode(const std::string& line, unsigned char* out = nullptr) {
    unsigned char in[line_buffer_size] = {};
    unsigned char local[line_buffer_size + 8];
    if (!out) out = local;
    std::memset(out, 0xEE, line_buffer_size);
    std::memcpy(in, line.data(), line.size());
    int result = 0;
    const std::string printed = veldor_test::captured([&] { result = decode_line(in, out); });
    Decoded d{result, {}, printed};
    if (result > 0) d.bytes.assign(reinterpret_cast<char*>(out), static_cast<size_t>(result));
    return d;
  }

  static std::string report(int64_t line, char c) {
    return "\nFile corrupted!  Bad data on line " + std::to_string(line) + ": " + std::string(1, c);
  }
};

TEST_F(Codec, CellOfAbc) {
  const unsigned char abc[3] = {'a', 'b', 'c'};
  unsigned char out[4];
  EXPECT_EQ(encode_cell(abc, out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "86)C");
  use_table(xx_chars);
  EXPECT_EQ(encode_cell(abc, out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "MK7X");
}

TEST_F(Codec, CellBitLayout) {
  // Every 6-bit group lands where it belongs: values 0..63 through four cells.
  struct Case {
    unsigned char in[3];
    const char* uu;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x00}, "````"},  {{0xFF, 0xFF, 0xFF}, "____"},
      {{0x04, 0x20, 0xC4}, "!\"#$"},  // values 1, 2, 3, 4
      {{0xFC, 0x00, 0x00}, "_```"},  {{0x03, 0xF0, 0x00}, "`_``"},
      {{0x00, 0x0F, 0xC0}, "``_`"},  {{0x00, 0x00, 0x3F}, "```_"},
  };
  for (const auto& c : cases) {
    unsigned char out[4];
    encode_cell(c.in, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), c.uu);
    unsigned char cell[4], back[4];
    std::memcpy(cell, c.uu, 4);
    ASSERT_EQ(decode_cell(cell, back), 0);
    EXPECT_EQ(0, std::memcmp(back, c.in, 3)) << c.uu;
    EXPECT_EQ(back[3], 0);
  }
}

TEST_F(Codec, LineOfAbc) {
  EXPECT_EQ(line_for("abc"), "#86)C\n");
  Decoded d = decode("#86)C\n");
  EXPECT_EQ(d.result, 3);
  EXPECT_EQ(d.bytes, "abc");
  EXPECT_EQ(d.printed, "");
  unsigned char out[line_buffer_size];
  decode("#86)C\n", out);
  EXPECT_EQ(out[3], 0);  // a zero byte behind the decoded bytes

  use_table(xx_chars);
  EXPECT_EQ(line_for("abc"), "1MK7X\n");
  EXPECT_EQ(decode("1MK7X\n").bytes, "abc");
}

TEST_F(Codec, CountCharactersAndLineLengths) {
  struct Case {
    int bytes;
    char uu, xx;
    int length;  // with the newline
  };
  const std::vector<Case> cases = {
      {1, '!', '-', 6},  {2, '"', '0', 6},   {3, '#', '1', 6},
      {4, '$', '2', 10}, {45, 'M', 'h', 62}, {57, 'Y', 't', 78},
  };
  const std::string data = veldor_test::random_bytes(60, 11);
  for (const auto& c : cases) {
    for (unsigned char* set : {uu_chars, xx_chars}) {
      use_table(set);
      std::string line = line_for(data.substr(0, static_cast<size_t>(c.bytes)));
      EXPECT_EQ(static_cast<int>(line.size()), c.length) << c.bytes;
      EXPECT_EQ(data_line_length(c.bytes), c.length) << c.bytes;
      EXPECT_EQ(line[0], set == uu_chars ? c.uu : c.xx) << c.bytes;
      EXPECT_EQ(line.back(), '\n');
      EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
  }
  EXPECT_EQ(data_line_length(45), 62);  // 15 cells: 61 characters and the newline
  EXPECT_EQ(data_line_length(0), 2);
}

TEST_F(Codec, ZeroCountLine) {
  EXPECT_EQ(line_for(""), "`\n");
  Decoded d = decode("`\n");
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.printed, "");
  use_table(xx_chars);
  EXPECT_EQ(line_for(""), "+\n");
  EXPECT_EQ(decode("+\n").result, 0);
}

TEST_F(Codec, SpaceDecodesAsZeroInUuencode) {
  Decoded spaces = decode("#    \n");
  EXPECT_EQ(spaces.result, 3);
  EXPECT_EQ(spaces.bytes, std::string(3, '\0'));
  // Space and grave accent mixed, in the count too: " " counts 0 bytes.
  EXPECT_EQ(decode("#8 6)\n").bytes, decode("#8`6)\n").bytes);
  EXPECT_EQ(decode(" \n").result, 0);
  // Not with the xxencode table.
  use_table(xx_chars);
  Decoded bad = decode("1 K7X\n");
  EXPECT_EQ(bad.result, -1);
  EXPECT_EQ(bad.printed, report(1, ' '));
}

TEST_F(Codec, RoundTripEveryLengthAndTable) {
  const std::string data = veldor_test::random_bytes(57 * 40, 5);
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  for (unsigned char* set : {uu_chars, xx_chars}) {
    use_table(set);
    for (int n = 1; n <= max_line_bytes; ++n) {
      for (size_t start : {size_t{0}, size_t{57 * 20}}) {
        std::string chunk = data.substr(start, static_cast<size_t>(n));
        Decoded d = decode(line_for(chunk, 'p'));
        ASSERT_EQ(d.result, n) << n;
        EXPECT_EQ(d.bytes, chunk) << n;
        EXPECT_EQ(d.printed, "");
      }
    }
    for (size_t at = 0; at < all_bytes.size(); at += 57) {
      std::string chunk = all_bytes.substr(at, 57);
      EXPECT_EQ(decode(line_for(chunk)).bytes, chunk) << at;
    }
  }
}

TEST_F(Codec, ShortLineDecodesToItsExactCount) {
  // The pad bytes change the last cell, never the bytes that count.
  for (const auto& data : {std::string("abcd"), std::string("abcde"), std::string("Z")}) {
    std::string with_zero = line_for(data, '\0');
    std::string with_junk = line_for(data, '\xA5');
    EXPECT_NE(with_zero, with_junk) << data;
    for (const auto& line : {with_zero, with_junk}) {
      Decoded d = decode(line);
      EXPECT_EQ(d.result, static_cast<int>(data.size()));
      EXPECT_EQ(d.bytes, data);
    }
  }
}

TEST_F(Codec, BadCharacterInACell) {
  line_count = 7;
  Decoded d = decode("#86)c\n");
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.printed, report(7, 'c'));  // one report, no newline after it

  // Bytes of 128 and above anywhere in a cell.
  for (int pos = 1; pos <= 4; ++pos) {
    for (unsigned char high : {0x80, 0xC8, 0xFF}) {
      std::string line = "#86)C\n";
      line[static_cast<size_t>(pos)] = static_cast<char>(high);
      Decoded h = decode(line);
      EXPECT_EQ(h.result, -1) << pos << " " << int(high);
      EXPECT_EQ(h.printed, report(7, static_cast<char>(high))) << pos << " " << int(high);
    }
  }
  // A bad second cell: one report for the line, after the first cell decoded.
  Decoded second = decode("&86)C8~)C\n");
  EXPECT_EQ(second.result, -1);
  EXPECT_EQ(second.printed, report(7, '~'));
}

TEST_F(Codec, DecodeCellLeavesTheBadCharacterAndWhatFollows) {
  unsigned char cell[4] = {'8', '6', 'c', 'C'};
  unsigned char out[4] = {1, 2, 3, 4};
  int result = 0;
  EXPECT_EQ(veldor_test::captured([&] { result = decode_cell(cell, out); }), report(1, 'c'));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(cell[0], 24);  // "8" converted to its value
  EXPECT_EQ(cell[1], 22);
  EXPECT_EQ(cell[2], 'c');
  EXPECT_EQ(cell[3], 'C');
  const unsigned char untouched[4] = {1, 2, 3, 4};
  EXPECT_EQ(0, std::memcmp(out, untouched, 4));
}

TEST_F(Codec, LineShorterThanItsCount) {
  // Count 45 and one cell: the second cell begins at the newline, which is named.
  line_count = 12;
  Decoded d = decode("M86)C\n");
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.printed, report(12, '\n'));
  // Without a newline the terminating zero stops it.
  Decoded z = decode("$86)C");
  EXPECT_EQ(z.result, -1);
  EXPECT_EQ(z.printed, report(12, '\0'));
}

TEST_F(Codec, CountCharacterOutsideTheTable) {
  // Cells that decode cleanly as far as a count of 127 reaches (43 cells): the count
  // character itself is the bad data.
  line_count = 3;
  const std::string cells = std::string(43 * 4, '!') + "\n";
  for (char count : {'~', 'a', '\x7F', '\xC8'}) {
    Decoded d = decode(std::string(1, count) + cells);
    EXPECT_EQ(d.result, -1) << int(count);
    EXPECT_EQ(d.printed, report(3, count)) << int(count);
  }
  // A short line with such a count fails on its first missing cell, and says so once.
  Decoded shortline = decode("~86)C\n");
  EXPECT_EQ(shortline.result, -1);
  EXPECT_EQ(shortline.printed, report(3, '\n'));
  // With the xxencode table, "`" is a stranger.
  use_table(xx_chars);
  Decoded xx = decode("`" + std::string(43 * 4, '+') + "\n");
  EXPECT_EQ(xx.result, -1);
  EXPECT_EQ(xx.printed, report(3, '`'));
}

TEST_F(Codec, LineNumberIsSixtyFourBit) {
  line_count = INT64_C(5000000000);
  EXPECT_EQ(decode("#86)c\n").printed, report(INT64_C(5000000000), 'c'));
  line_count = INT64_C(40000);
  EXPECT_EQ(decode("#86)c\n").printed, "\nFile corrupted!  Bad data on line 40000: c");
}

TEST_F(Codec, CustomTableCodesThroughCharSet) {
  // A table read from a block codes and decodes through char_set and table alone.
  const char* custom = "ZYXWVUTSRQPONMLKJIHGFEDCBAzyxwvutsrqponmlkjihgfedcba9876543210#=";
  std::memcpy(ext_chars, custom, 64);
  ext_chars[64] = 0;
  char_set = ext_chars;
  ASSERT_EQ(build_table(), 0);
  const std::string data = veldor_test::random_bytes(57, 9);
  std::string line = line_for(data);
  EXPECT_EQ(line[0], custom[57]);
  for (char c : line.substr(0, line.size() - 1)) EXPECT_NE(std::strchr(custom, c), nullptr);
  EXPECT_EQ(decode(line).bytes, data);
  EXPECT_EQ(decode("#86)C\n").result, -1);  // uuencode text is not this table's
}

}  // namespace
