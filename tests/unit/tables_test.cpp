// Character tables, the reverse table, the table block, TABLE.VDR and the xx switch.
#include "format/tables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "capture.h"
#include "format/layout.h"
#include "state.h"
#include "tempdir.h"

namespace {

using namespace veldor;
using veldor_test::TempDir;

const std::string uu_text = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
const std::string xx_text = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Start-up as the driver does it, with the given flags.
void start_up(int xx, int ext) {
  veldor_test::reset_state(xx != 0);
  ext_set = ext;
  ASSERT_EQ(build_table(), 0);
}

std::string in_use() { return std::string(reinterpret_cast<const char*>(char_set), table_size); }

class Tables : public testing::Test {
 protected:
  void SetUp() override { start_up(flag_off, flag_off); }
  void TearDown() override { start_up(flag_off, flag_off); }

  // read_charset on a text file holding `stored`; returns its result, with what it
  // printed in `out`, and the line that follows in `next` ("" at the end of the file).
  int read_block(const std::string& stored, std::string& out, std::string* next = nullptr) {
    const std::string f = dir.file("block.txt");
    veldor_test::write_file(f, stored);
    Stream in;
    EXPECT_EQ(in.open(f.c_str(), "rt"), 0);
    int result = 0;
    out = veldor_test::captured([&] { result = read_charset(in); });
    if (next) {
      char line[line_buffer_size];
      *next = in.read_line(line, line_read_limit) ? line : "";
    }
    return result;
  }

  // The 64 characters of the xx table, one of them replaced.
  static std::string xx_with(int position, char c) {
    std::string s = xx_text;
    s[static_cast<size_t>(position)] = c;
    return s;
  }

  TempDir dir;
};

TEST_F(Tables, FixedTables) {
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(uu_chars)), uu_text);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(xx_chars)), xx_text);
  EXPECT_EQ(uu_chars[table_size], 0);
  EXPECT_EQ(xx_chars[table_size], 0);
}

TEST_F(Tables, ReverseTableAfterStartUp) {
  struct Setup {
    int xx, ext;
    std::vector<std::pair<int, int>> values;  // code, value; every other code gives 127
  };
  const std::vector<Setup> setups = {
      {flag_off, flag_off, {{'`', 0}, {' ', 0}, {'!', 1}, {'M', 45}, {'_', 63}}},
      // The external table option alone: the uuencode table, but no space rule.
      {flag_off, flag_on, {{'`', 0}, {'!', 1}, {'M', 45}, {'_', 63}}},
      {flag_on,
       flag_off,
       {{'+', 0}, {'-', 1}, {'0', 2}, {'A', 12}, {'a', 38}, {'h', 45}, {'z', 63}}},
  };
  for (const auto& s : setups) {
    start_up(s.xx, s.ext);
    std::array<int, 256> expected;
    expected.fill(127);
    const unsigned char* set = s.xx ? xx_chars : uu_chars;
    for (int p = 0; p < table_size; ++p) expected[set[p]] = p;
    if (!s.xx && !s.ext) expected[' '] = 0;
    for (auto [code, value] : s.values)
      EXPECT_EQ(expected[static_cast<size_t>(code)], value) << "code " << code;
    for (int c = 0; c < 256; ++c) {
      EXPECT_EQ(table[static_cast<size_t>(c)], expected[static_cast<size_t>(c)])
          << "code " << c << " xx " << s.xx << " ext " << s.ext;
      EXPECT_EQ(lookup(static_cast<unsigned char>(c)), expected[static_cast<size_t>(c)]);
    }
  }
  // Spot checks that do not lean on the loop above.
  start_up(flag_off, flag_off);
  for (int c : {int{'a'}, int{'z'}, int{'~'}, 127, 0, int{'\n'}, 128, 200, 255})
    EXPECT_EQ(table[c], 127) << c;
  start_up(flag_off, flag_on);
  EXPECT_EQ(table[' '], 127);
  start_up(flag_on, flag_off);
  for (int c : {' ', '`', '!'}) EXPECT_EQ(table[c], 127) << c;
}

TEST_F(Tables, WriteTableBlockBytes) {
  struct Case {
    int xx;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {flag_off, "table\r\n" + uu_text.substr(0, 32) + "\r\n" + uu_text.substr(32) + "\r\n"},
      {flag_on,
       "table\r\n+-0123456789ABCDEFGHIJKLMNOPQRST\r\nUVWXYZabcdefghijklmnopqrstuvwxyz\r\n"},
  };
  for (const auto& c : cases) {
    start_up(c.xx, flag_off);
    const std::string f = dir.file("t.uue");
    Stream out;
    ASSERT_EQ(out.open(f.c_str(), "wt"), 0);
    EXPECT_EQ(write_table(out), 0);
    ASSERT_EQ(out.close(), 0);
    EXPECT_EQ(veldor_test::read_file(f), c.stored);
  }
}

TEST_F(Tables, TableBlockReadsBack) {
  for (int xx : {flag_off, flag_on}) {
    start_up(xx, flag_off);
    const std::string written = in_use();
    const std::string f = dir.file("t.uue");
    {
      Stream out;
      ASSERT_EQ(out.open(f.c_str(), "wt"), 0);
      write_table(out);
      out.puts("begin 644 x\n");
      ASSERT_EQ(out.close(), 0);
    }
    start_up(flag_off, flag_off);  // read it as a decoder with the default table would
    Stream in;
    ASSERT_EQ(in.open(f.c_str(), "rt"), 0);
    char line[line_buffer_size];
    ASSERT_NE(in.read_line(line, line_read_limit), nullptr);
    ASSERT_STREQ(line, "table\n");
    line_count = 1;
    int result = -1;
    EXPECT_EQ(veldor_test::captured([&] { result = read_charset(in); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(char_set, ext_chars);
    EXPECT_EQ(in_use(), written);
    EXPECT_EQ(ext_chars[table_size], 0);
    EXPECT_EQ(line_count, 3);  // exactly the two character lines
    ASSERT_NE(in.read_line(line, line_read_limit), nullptr);
    EXPECT_STREQ(line, "begin 644 x\n");
    for (int p = 0; p < table_size; ++p)
      EXPECT_EQ(table[static_cast<unsigned char>(written[p])], p);
    EXPECT_EQ(table[' '], 0);  // the space rule, xx_set and ext_set being off
  }
}

TEST_F(Tables, CharactersGatheredAcrossAndWithinLines) {
  struct Case {
    const char* what;
    std::string stored;
    std::string table_chars;
    int64_t lines;
    std::string next;  // the line left in the stream
  };
  std::string one_per_line;
  for (char c : uu_text) one_per_line += std::string(1, c) + "\r\n";
  std::string with_200 = uu_text.substr(0, 10) + "\xC8" + uu_text.substr(10) + "\r\n";
  const std::string hundred = xx_text + xx_text.substr(0, 36);
  std::vector<Case> cases = {
      {"64 lines of one", one_per_line + "rest\r\n", uu_text, 64, "rest\n"},
      {"100 on the first line", hundred + "\r\nsecond\r\n", xx_text, 1, "second\n"},
      {"a byte of 200 skipped", with_200 + "after\r\n", uu_text, 1, "after\n"},
      {"LF-only lines", uu_text.substr(0, 20) + "\n" + uu_text.substr(20) + "\nx\n", uu_text, 2,
       "x\n"},
      {"an empty line counts but adds nothing",
       "\r\n" + uu_text.substr(0, 32) + "\r\n" + uu_text.substr(32) + "\r\n", uu_text, 3, ""},
  };
  for (const auto& c : cases) {
    start_up(flag_off, flag_off);
    std::string out, next;
    EXPECT_EQ(read_block(c.stored, out, &next), 0) << c.what;
    EXPECT_EQ(out, "") << c.what;
    EXPECT_EQ(in_use(), c.table_chars) << c.what;
    EXPECT_EQ(line_count, c.lines) << c.what;
    EXPECT_EQ(next, c.next) << c.what;
  }
}

TEST_F(Tables, LineOf254CharactersIsOneRead) {
  // 190 bytes that are skipped and the 64 table characters: a line of 254 characters.
  // It is read as one piece without its newline, which stays in the stream.
  std::string stored = std::string(190, '\xE0') + uu_text + "\r\nnext\r\n";
  std::string out, next;
  EXPECT_EQ(read_block(stored, out, &next), 0);
  EXPECT_EQ(in_use(), uu_text);
  EXPECT_EQ(line_count, 1);
  EXPECT_EQ(next, "\n");
}

TEST_F(Tables, LeadingSpacesAreTableCharacters) {
  // Two spaces begin the line: both are taken, so the space stands twice and the table
  // is refused, leaving the one in use as it was.
  std::string out;
  EXPECT_EQ(read_block("  " + xx_text.substr(0, 62) + "\r\n", out), -1);
  EXPECT_EQ(out, "Invalid character table! (table build failed)\n");
  EXPECT_EQ(char_set, uu_chars);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext_chars), 64), std::string(64, '\0'));
  // One leading space and a tab are taken too.
  start_up(flag_off, flag_off);
  EXPECT_EQ(read_block(" \t" + xx_text.substr(2) + "\r\n", out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(table[' '], 0);
  EXPECT_EQ(table['\t'], 1);
  EXPECT_EQ(table['1'], 3);
}

TEST_F(Tables, BeginLineBeforeTheLastCharacter) {
  const std::string before = in_use();
  std::string out, next;
  EXPECT_EQ(read_block(uu_text.substr(0, 32) + "\r\nbegin 644 f.bin\r\nM86)C\r\n", out, &next), -1);
  EXPECT_EQ(out, "Invalid character table! (not enough characters in table)\n");
  EXPECT_EQ(next, "M86)C\n");  // the begin line has been read
  EXPECT_EQ(line_count, 2);
  EXPECT_EQ(char_set, uu_chars);
  EXPECT_EQ(in_use(), before);
  EXPECT_EQ(table['`'], 0);
  EXPECT_EQ(table[' '], 0);
  // A short table never reaches ext_chars, which may be the table in use.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext_chars), 32), std::string(32, '\0'));

  // "begin" without its space is table material.
  start_up(flag_off, flag_off);
  EXPECT_EQ(read_block("beginxyz\r\n" + xx_text.substr(0, 56) + "\r\n", out), -1);
  EXPECT_EQ(out, "Invalid character table! (table build failed)\n");
}

TEST_F(Tables, EndOfFileInsideTheBlock) {
  for (const auto& stored :
       {uu_text.substr(0, 32) + "\r\n", std::string(), uu_text.substr(0, 63)}) {
    start_up(flag_off, flag_off);
    std::string out;
    EXPECT_EQ(read_block(stored, out), -1) << stored;
    EXPECT_EQ(out, "") << stored;
    EXPECT_EQ(char_set, uu_chars);
    EXPECT_EQ(table['!'], 1);
    EXPECT_EQ(table[' '], 0);
  }
}

TEST_F(Tables, RepeatedCharacterChangesNothing) {
  // "A" (position 12) stands again at position 40. The table in use stays, be it a
  // fixed one or ext_chars itself, holding a table loaded before.
  struct Case {
    const char* what;
    bool loaded_first;
  };
  for (const Case& c : {Case{"the uuencode table in use", false}, Case{"ext_chars in use", true}}) {
    start_up(flag_off, flag_off);
    std::string out;
    if (c.loaded_first) {
      ASSERT_EQ(read_block(xx_with(5, '~') + "\r\n", out), 0);
    }
    const std::string before = in_use();
    const unsigned char* before_set = char_set;
    const auto before_table = table;
    unsigned char before_ext[table_size + 1];
    std::memcpy(before_ext, ext_chars, sizeof before_ext);

    EXPECT_EQ(read_block(xx_with(40, 'A') + "\r\n", out), -1) << c.what;
    EXPECT_EQ(out, "Invalid character table! (table build failed)\n") << c.what;
    EXPECT_EQ(char_set, before_set) << c.what;
    EXPECT_EQ(in_use(), before) << c.what;
    EXPECT_EQ(table, before_table) << c.what;
    EXPECT_EQ(std::memcmp(ext_chars, before_ext, sizeof before_ext), 0) << c.what;
  }
}

TEST_F(Tables, CustomTableWithTheSpace) {
  // A table that holds the space keeps its own position for it, so that what it encodes
  // decodes back; the space rule only fills the space when the table lacks it.
  std::string out;
  EXPECT_EQ(read_block(xx_with(5, ' ') + "\r\n", out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(table[' '], 5);
  EXPECT_EQ(table['+'], 0);
  EXPECT_EQ(table['3'], 127);  // the character it replaced
  EXPECT_EQ(table['4'], 6);
  // Without the space in it, the space rule gives it 0.
  start_up(flag_off, flag_off);
  EXPECT_EQ(read_block(xx_text + "\r\n", out), 0);
  EXPECT_EQ(table[' '], 0);
  // With ext_set on, a table holding it keeps its position too.
  start_up(flag_off, flag_on);
  EXPECT_EQ(read_block(xx_with(5, ' ') + "\r\n", out), 0);
  EXPECT_EQ(table[' '], 5);
}

TEST_F(Tables, CheckXx) {
  // "h": only in the xxencode table; the switch happens.
  EXPECT_EQ(check_xx('h'), 45);
  EXPECT_EQ(xx_set, flag_on);
  EXPECT_EQ(char_set, xx_chars);
  EXPECT_EQ(table['+'], 0);
  EXPECT_EQ(table['z'], 63);
  EXPECT_EQ(table[' '], 127);  // no space rule with xx_set on
  EXPECT_EQ(table['`'], 127);

  for (int c : {int{'~'}, 128, 200, 255, int{'{'}, 31}) {
    start_up(flag_off, flag_off);
    auto before = table;
    EXPECT_EQ(check_xx(c), 127) << c;
    EXPECT_EQ(xx_set, flag_off) << c;
    EXPECT_EQ(char_set, uu_chars) << c;
    EXPECT_EQ(table, before) << c;
  }
}

// Runs the body in the temporary directory and comes back.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) {
    EXPECT_NE(getcwd(old_, sizeof old_), nullptr);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(old_), 0); }

 private:
  char old_[4096];
};

TEST_F(Tables, ExternalTableFile) {
  InDirectory here(dir.path());
  auto load = [](std::string& out) {
    int result = 0;
    out = veldor_test::captured([&] { result = read_external_set(); });
    return result;
  };
  std::string out;
  EXPECT_EQ(load(out), -1);  // missing
  EXPECT_EQ(out, "");
  EXPECT_EQ(char_set, uu_chars);

  start_up(flag_off, flag_on);
  dir.write(external_table_name, xx_text + "\r\n");
  EXPECT_EQ(load(out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(char_set, ext_chars);
  EXPECT_EQ(in_use(), xx_text);
  EXPECT_EQ(table['h'], 45);
  EXPECT_EQ(line_count, 1);

  // Read afresh, from its start, every time.
  dir.write(external_table_name, uu_text.substr(0, 40) + "\r\n" + uu_text.substr(40) + "\r\n");
  EXPECT_EQ(load(out), 0);
  EXPECT_EQ(in_use(), uu_text);
  EXPECT_EQ(table[' '], 127);  // ext_set on: no space rule
  EXPECT_EQ(load(out), 0);
  EXPECT_EQ(line_count, 5);

  // A file that is too short leaves the table in use as it was.
  dir.write(external_table_name, xx_text.substr(0, 30));
  EXPECT_EQ(load(out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(char_set, ext_chars);
  EXPECT_EQ(table['`'], 0);  // the reverse table is still that of the last good read
  EXPECT_EQ(table['a'], 127);
  EXPECT_EQ(in_use(), uu_text);  // and so are the characters: encoding and decoding agree
  // The name is exactly TABLE.VDR.
  ASSERT_EQ(rename(dir.file(external_table_name).c_str(), dir.file("table.vdr").c_str()), 0);
  EXPECT_EQ(load(out), -1);
}

}  // namespace
