// End-to-end tests of decoding: section files are put together here from readable parts
// (or taken from tests/fixtures/decode), the built program decodes them in a temporary
// directory, and its console output, exit status and every file it leaves are compared
// byte for byte with what the reading rules call for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "expected.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

// ---- Tables and data lines -------------------------------------------------------------

using Lines = std::vector<std::string>;

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `bytes` cut into pieces of `per`.
std::vector<std::string> chunks(const std::string& bytes, size_t per = 45) {
  std::vector<std::string> out;
  for (size_t i = 0; i < bytes.size(); i += per) out.push_back(bytes.substr(i, per));
  return out;
}

// A text file as stored: every line followed by `eol`.
std::string join(const Lines& lines, const std::string& eol = "\r\n") {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

const std::string kBeginCut = "BEGIN----------------------Cut Here--------------------------";
const std::string kEndCut = "END------------------------Cut Here--------------------------";

// A section file as the encoder lays it out (without the size header), with the indexes
// of the lines that the decoder turns into bytes: `first` to `last`, both included.
struct Section {
  Lines lines;
  size_t first = 0;
  size_t last = 0;
  std::string text(const std::string& eol = "\r\n") const { return join(lines, eol); }
};

// Section `number` of `of`: the first carries the begin line for `name`, the last the
// trailer (in table `set`), a table block stands after the BEGIN cut line when given.
Section section(int number, int of, const Lines& data, bool last,
                const std::string& name = "out.bin", const std::string& set = uu,
                const std::string& block = "") {
  char head[80];
  std::snprintf(head, sizeof head, "%-12s   section %2d/%-2d  VELDOR ver 2.0 by TORVASK",
                name.c_str(), number, of);
  Section s;
  s.lines = {"", head, "", kBeginCut};
  if (!block.empty()) s.lines = s.lines + Lines{"table", block.substr(0, 32), block.substr(32)};
  if (number == 1) s.lines.push_back("begin 644 " + name);
  s.first = s.lines.size();
  s.lines = s.lines + data;
  if (last) s.lines.push_back(std::string(1, set[0]));
  s.last = s.lines.size() - 1;
  if (last) s.lines.push_back("end");
  s.lines.push_back(kEndCut);
  return s;
}

// ---- The console -----------------------------------------------------------------------

const std::string kClear(24, '\n');
const std::string kRuler = "0%..............................................100%\n";

std::string opening(const std::string& name) {
  return "Opening input file " + name + " for decoding...\n";
}
std::string named(const std::string& name) {
  return "    uudecoded output file will be named " + name + "\n";
}
std::string bad_data(int line, char c) {
  return "\nFile corrupted!  Bad data on line " + std::to_string(line) + ": " + std::string(1, c);
}
// What a merging decode prints when section file `name` is not there.
std::string no_next(const std::string& name) {
  return opening(name) + "    Unable to open next file (" + name +
         ")\n    ...assuming no more sections.\n";
}

// Offsets just past each line of a stored text.
std::vector<int64_t> line_ends(const std::string& stored) {
  std::vector<int64_t> ends;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\n') ends.push_back(static_cast<int64_t>(i + 1));
  }
  return ends;
}

// The marks after decoding lines `from` to `to` of `stored`, which starts `base` bytes
// into the input of the decode.
std::string marks(Meter& m, const std::string& stored, size_t from, size_t to, int64_t base = 0) {
  const auto ends = line_ends(stored);
  std::string s;
  for (size_t i = from; i <= to; ++i) s += m.after(base + ends.at(i));
  return s;
}

// Index of the first line of `stored` that begins with `prefix`.
size_t index_of(const std::string& stored, const std::string& prefix) {
  size_t index = 0, start = 0;
  while (start < stored.size()) {
    if (stored.compare(start, prefix.size(), prefix) == 0) return index;
    start = stored.find('\n', start);
    if (start == std::string::npos) break;
    ++start, ++index;
  }
  ADD_FAILURE() << "no line begins with " << prefix;
  return 0;
}

// One input file of a decode that reads it to its end line (or, merging, to its end),
// with the range of its lines that are decoded.
struct Input {
  std::string name;
  std::string stored;
  size_t first;
  size_t last;
};

Input input(const std::string& name, const Section& s, const std::string& eol = "\r\n") {
  return {name, s.text(eol), s.first, s.last};
}

// What one decode command prints when every input file is read through cleanly; the
// total size of the input is that of the files given unless `total` says otherwise.
std::string clean_decode(const std::vector<Input>& inputs, const std::string& out_name,
                         int64_t total = -1) {
  if (total < 0) {
    total = 0;
    for (const auto& in : inputs) total += static_cast<int64_t>(in.stored.size());
  }
  Meter m(total);
  std::string s = kRuler + "  ";
  int64_t base = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    s += opening(inputs[i].name);
    if (i == 0) s += named(out_name);
    s += marks(m, inputs[i].stored, inputs[i].first, inputs[i].last, base);
    base += static_cast<int64_t>(inputs[i].stored.size());
  }
  return s;
}

void write_inputs(const TempDir& dir, const std::vector<Input>& inputs) {
  for (const auto& in : inputs) dir.write(in.name, in.stored);
}

std::string fixture(const std::string& name) {
  return read_file(std::string(VELDOR_SOURCE_DIR) + "/tests/fixtures/decode/" + name);
}

std::string all_bytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

// ---- Mail around the sections ----------------------------------------------------------

// A mail message with headers, text before the section and a signature behind it; LF
// line ends as a mail spool has them, and CR LF.
TEST(DecodeMail, SectionInsideAMessage) {
  for (bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "CR LF" : "LF");
    TempDir dir;
    std::string msg = fixture("message.txt");
    if (dos) msg = crlf(msg);
    Input in{"message.txt", msg, index_of(msg, "begin ") + 1, index_of(msg, "`")};
    write_inputs(dir, {in});
    auto r = run_veldor({"-Dmessage.txt"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode({in}, "bytes.bin"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.read("bytes.bin") == all_bytes());
  }
}

// Two posts, each a mail with one section of a split file: merging passes over every
// mail line, since none has the length of a data line.
TEST(DecodeMail, MergedFromTwoPosts) {
  for (bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "CR LF" : "LF");
    TempDir dir;
    std::string p1 = fixture("post.1"), p2 = fixture("post.2");
    if (dos) p1 = crlf(p1), p2 = crlf(p2);
    const size_t first1 = index_of(p1, "begin ") + 1, first2 = index_of(p2, "BEGIN---") + 1;
    std::vector<Input> in = {{"post.1", p1, first1, first1 + 2},
                             {"post.2", p2, first2, index_of(p2, "`")}};
    write_inputs(dir, in);
    auto r = run_veldor({"-M", "-Dpost"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode(in, "bytes.bin"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.read("bytes.bin") == all_bytes());
  }
}

// ---- Table blocks ----------------------------------------------------------------------

// A table block before the begin line gives the table, and the table stays in force for
// the next command of the run, whose file has no block.
TEST(DecodeTableBlock, GoodBlockIsUsedAndStaysInForce) {
  TempDir dir;
  const std::string table = reversed_xx();
  const std::string bytes = random_bytes(100, 1), more = random_bytes(50, 2);
  Section s1 = section(1, 1, data_lines(bytes, table), true, "one.bin", table, table);
  Section s2 = section(1, 1, data_lines(more, table), true, "two.bin", table);
  Input in1 = input("one.uue", s1), in2 = input("two.uue", s2);
  write_inputs(dir, {in1, in2});
  auto r = run_veldor({"-Done", "-Dtwo"}, dir.path());
  EXPECT_EQ(r.out, kClear + clean_decode({in1}, "one.bin") + clean_decode({in2}, "two.bin"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.read("one.bin") == bytes);
  EXPECT_TRUE(dir.read("two.bin") == more);
}

// A block cut short by a begin line takes that begin line with it; a block with a
// character twice changes nothing. Either way the decode reads on with the table in use
// and fails at its end: its data were written with a table it could not read.
TEST(DecodeTableBlock, RejectedBlocks) {
  const std::string not_enough = "Invalid character table! (not enough characters in table)\n";
  const std::string bytes = random_bytes(90, 3);
  const Lines data = data_lines(bytes);
  {
    SCOPED_TRACE("short block, no other begin line");
    TempDir dir;
    dir.write("x.uue", join(Lines{"", kBeginCut, "table", uu.substr(0, 32), "begin 644 out.bin"} +
                            data + Lines{"`", "end", kEndCut}));
    auto r = run_veldor({"-Dx"}, dir.path());
    EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("x.uue") + not_enough +
                         "Unable to find begin line!\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(dir.exists("out.bin"));
  }
  {
    SCOPED_TRACE("short block, a second begin line");
    TempDir dir;
    Lines lines =
        Lines{"", kBeginCut, "table", uu.substr(0, 32), "begin 644 lost.bin", "begin 644 out.bin"} +
        data + Lines{"`", "end", kEndCut};
    Input in{"x.uue", join(lines), 6, 8};
    write_inputs(dir, {in});
    auto r = run_veldor({"-Dx"}, dir.path());
    std::string expected = clean_decode({in}, "out.bin");
    expected.insert(kRuler.size() + 2 + opening("x.uue").size(), not_enough);
    EXPECT_EQ(r.out, kClear + expected);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.read("out.bin") == bytes);
    EXPECT_FALSE(dir.exists("lost.bin"));
  }
  {
    SCOPED_TRACE("a character twice");
    TempDir dir;
    // "_" gives way to a second grave accent: the block is refused, and the uuencode
    // table, still in use, knows "_".
    const std::string text = "Plain words, no high bits.";
    const std::string good = data_line(text);
    ASSERT_EQ(good.find('_'), std::string::npos);
    Lines lines = {"",
                   kBeginCut,
                   "table",
                   uu.substr(0, 32),
                   uu.substr(32, 31) + "`",
                   "begin 644 out.bin",
                   good,
                   data_line("\xff\xff\xff"),
                   "`",
                   "end",
                   kEndCut};
    const std::string stored = join(lines);
    write_file(dir.file("x.uue"), stored);
    auto r = run_veldor({"-Dx"}, dir.path());
    Meter m(static_cast<int64_t>(stored.size()));
    EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("x.uue") +
                         "Invalid character table! (table build failed)\n" + named("out.bin") +
                         marks(m, stored, 6, 8));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.read("out.bin") == text + "\xff\xff\xff");
  }
}

// ---- The excess ------------------------------------------------------------------------

// A first data line three characters too long makes every later line need the same three
// when merging; lines of the plain length are passed over where they do not stand between
// two data lines of a section (there they are damaged lines: see merge_checks_test).
TEST(DecodeExcess, ThreeBlanksOnTheFirstLine) {
  TempDir dir;
  const std::string bytes = random_bytes(45 * 6 + 10, 4);
  const auto c = chunks(bytes);
  auto padded = [](const std::string& b) { return data_line(b) + "   "; };
  Lines one = {"",
               "out.bin        section  1/2   VELDOR ver 2.0 by TORVASK",
               "",
               kBeginCut,
               "begin 644 out.bin",
               padded(c[0]),
               padded(c[1]),
               data_line(c[2]),
               kEndCut};
  Lines two = {"",           kBeginCut, data_line(c[3]), padded(c[4]), padded(c[5]),
               padded(c[6]), "`   ",    "end",           kEndCut};
  const std::string s1 = join(one), s2 = join(two);
  dir.write("data.1", s1);
  dir.write("data.2", s2);
  auto r = run_veldor({"-M", "-Ddata"}, dir.path());
  const int64_t base = static_cast<int64_t>(s1.size());
  Meter m(base + static_cast<int64_t>(s2.size()));
  std::string expected = kClear + kRuler + "  " + opening("data.1") + named("out.bin");
  for (size_t i : {5, 6}) expected += marks(m, s1, i, i);
  expected += opening("data.2");
  for (size_t i : {3, 4, 5, 6}) expected += marks(m, s2, i, i, base);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.read("out.bin") == c[0] + c[1] + c[4] + c[5] + c[6]);
}

// A first line shorter than its count calls for does not decode, but gives the excess 0:
// the plain lines of the next section file are taken.
TEST(DecodeExcess, ShortFirstLineGivesNoExcess) {
  TempDir dir;
  const std::string bytes = random_bytes(90, 5);
  Lines one = {"",
               kBeginCut,
               "begin 644 out.bin",
               data_line(random_bytes(45, 6)).substr(0, 21),
               data_line(random_bytes(45, 7)),
               kEndCut};
  Section two = section(2, 2, data_lines(bytes), true);
  const std::string s1 = join(one);
  dir.write("data.1", s1);
  dir.write("data.2", two.text());
  auto r = run_veldor({"-M", "-Ddata"}, dir.path());
  Meter m(static_cast<int64_t>(s1.size() + two.text().size()));
  // The short line's cells run into its newline, which is the bad character.
  EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("data.1") + named("out.bin") +
                       bad_data(4, '\n') + opening("data.2") +
                       marks(m, two.text(), two.first, two.last, line_ends(s1).at(3)));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(dir.read("out.bin") == bytes);
}

// ---- The end line ----------------------------------------------------------------------

// The end line right behind the begin line is the first data line: its "e" switches to
// the xxencode table (which the next command keeps, with its extension xxe) and it does
// not decode.
TEST(DecodeEndLine, BeginLineFollowedByEndLine) {
  TempDir dir;
  dir.write("x.uue", join({"Subject: nothing", "begin 644 out.bin", "end"}));
  Section next = section(1, 1, {data_line("abc", xx)}, true, "next.bin", xx);
  Input in = input("next.xxe", next);
  write_inputs(dir, {in});
  auto r = run_veldor({"-Dx", "-Dnext"}, dir.path());
  EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("x.uue") + named("out.bin") +
                       bad_data(3, '\n') + clean_decode({in}, "next.bin"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(dir.read("out.bin"), "");
  EXPECT_EQ(dir.read("next.bin"), "abc");
}

// A line that begins with "end" ends the data, unless "e" is in the table and the line
// has the length of a data line for its count: then it is data.
TEST(DecodeEndLine, RecognisedByItsFirstThreeCharacters) {
  {
    SCOPED_TRACE("a text line");
    TempDir dir;
    const std::string bytes = random_bytes(90, 8);
    Lines lines = Lines{"begin 644 out.bin"} + data_lines(bytes) +
                  Lines{"endless", "not a data line", "`", "end"};
    Input in{"x.uue", join(lines), 1, 2};
    write_inputs(dir, {in});
    auto r = run_veldor({"-Dx"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode({in}, "out.bin"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.read("out.bin") == bytes);
  }
  {
    SCOPED_TRACE("a 42-byte xxencode line that begins with n and d");
    TempDir dir;
    const std::string first = random_bytes(45, 9);
    const std::string second = "\xce\x90" + random_bytes(40, 10);
    ASSERT_EQ(data_line(second, xx).substr(0, 3), "end");
    Lines lines = {"begin 644 out.bin", data_line(first, xx), data_line(second, xx), "+", "end"};
    Input in{"x.xxe", join(lines), 1, 3};
    write_inputs(dir, {in});
    auto r = run_veldor({"-X", "-Dx"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode({in}, "out.bin"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.read("out.bin") == first + second);
  }
  {
    SCOPED_TRACE("an end line of another length in the xxencode table");
    TempDir dir;
    const std::string first = random_bytes(45, 9);
    Lines lines = {"begin 644 out.bin", data_line(first, xx), "+", "endings and more", "junk"};
    Input in{"x.xxe", join(lines), 1, 2};
    write_inputs(dir, {in});
    auto r = run_veldor({"-X", "-Dx"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode({in}, "out.bin"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.read("out.bin") == first);
  }
}

// ---- The switch to the xxencode table --------------------------------------------------

// An xxencoded file decoded without -X: the lower-case count character of its first line
// switches the table. The next command looks for NAME.xxe and decodes with that table:
// its "1" would want 17 bytes in the uuencode table.
TEST(DecodeXxSwitch, AutomaticAndKeptForTheNextCommand) {
  TempDir dir;
  const std::string bytes = random_bytes(100, 11);
  Input first = input("first.uue", section(1, 1, data_lines(bytes, xx), true, "first.bin", xx));
  Input second = input("second.xxe", section(1, 1, {data_line("abc", xx)}, true, "second.bin", xx));
  ASSERT_EQ(first.stored.find("\r\nh"), first.stored.find("begin 644") + 19);
  write_inputs(dir, {first, second});
  auto r = run_veldor({"-Dfirst", "-Dsecond"}, dir.path());
  EXPECT_EQ(r.out,
            kClear + clean_decode({first}, "first.bin") + clean_decode({second}, "second.bin"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.read("first.bin") == bytes);
  EXPECT_EQ(dir.read("second.bin"), "abc");
}

// ---- Bad data --------------------------------------------------------------------------

// A data line with a character outside the table, standing where a data line belongs.
std::string spoiled(const std::string& line, size_t at, char c) {
  std::string s = line;
  s[at] = c;
  return s;
}

// Not merging: the report names the line in the file; nothing behind it is read. A
// line of 300 characters before the begin line is read, and counted, as two.
TEST(DecodeBadData, ReportNamesTheLine) {
  TempDir dir;
  const auto c = chunks(random_bytes(45 * 4, 12));
  Lines lines = {"Subject: " + std::string(291, 'x'),
                 "",
                 kBeginCut,
                 "begin 644 out.bin",
                 data_line(c[0]),
                 data_line(c[1]),
                 spoiled(data_line(c[2]), 10, 'x'),
                 data_line(c[3]),
                 "`",
                 "end"};
  const std::string stored = join(lines);
  dir.write("x.uue", stored);
  auto r = run_veldor({"-Dx"}, dir.path());
  Meter m(static_cast<int64_t>(stored.size()));
  EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("x.uue") + named("out.bin") +
                       marks(m, stored, 4, 5) + bad_data(8, 'x'));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(dir.read("out.bin") == c[0] + c[1]);
}

// Merging: the line count runs on through the section files; a bad line ends its own
// file (what follows it there is neither read nor counted) and the next file is read.
TEST(DecodeBadData, LineNumbersRunOnAcrossSections) {
  TempDir dir;
  const auto c = chunks(random_bytes(45 * 7, 13));
  const std::string s1 = join(
      {"", kBeginCut, "begin 644 out.bin", data_line(c[0]), data_line(c[1]), kEndCut});
  const std::string s2 = join({"", kBeginCut, data_line(c[2]), spoiled(data_line(c[3]), 30, 'q'),
                               data_line(c[4]), kEndCut});
  const std::string s3 = join(
      {"", kBeginCut, data_line(c[5]), spoiled(data_line(c[6]), 1, 'z'), "`", "end", kEndCut});
  dir.write("data.1", s1);
  dir.write("data.2", s2);
  dir.write("data.3", s3);
  auto r = run_veldor({"-M", "-Ddata"}, dir.path());
  Meter m(static_cast<int64_t>(s1.size() + s2.size() + s3.size()));
  const int64_t base2 = static_cast<int64_t>(s1.size()), base3 = base2 + line_ends(s2).at(3);
  // data.1 has lines 1 to 6; data.2 is read to its line 4 (10); data.3 starts at 11.
  std::string expected = kClear + kRuler + "  " + opening("data.1") + named("out.bin");
  expected += marks(m, s1, 3, 4);
  expected += opening("data.2") + marks(m, s2, 2, 2, base2) + bad_data(10, 'q');
  expected += opening("data.3") + marks(m, s3, 2, 2, base3) + bad_data(14, 'z') + no_next("data.4");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(dir.read("out.bin") == c[0] + c[1] + c[2] + c[5]);
}

// ---- Not merging -----------------------------------------------------------------------

// Cut at a line end, the file lacks its end line; cut inside a line, that line's last
// cell meets the end of the text (reported as the character 0) and does not decode.
TEST(DecodeNotMerging, FileCutBeforeItsEndLine) {
  const std::string bytes = random_bytes(90, 14);
  const std::string stored = join(Lines{"", kBeginCut, "begin 644 out.bin"} + data_lines(bytes));
  for (bool mid_line : {false, true}) {
    SCOPED_TRACE(mid_line ? "inside a line" : "at a line end");
    TempDir dir;
    Input in{"x.uue", mid_line ? stored + data_line(random_bytes(45, 26)).substr(0, 30) : stored, 3,
             4};
    write_inputs(dir, {in});
    auto r = run_veldor({"-Dx"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode({in}, "out.bin") +
                         (mid_line ? bad_data(6, '\0') : "'end' line not found!\n"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.read("out.bin") == bytes);
  }
}

// A section that is not the last of its run, read alone: its END cut line is taken for a
// data line and stops the decode at its "u".
TEST(DecodeNotMerging, NonFinalSectionReadAlone) {
  TempDir dir;
  const std::string bytes = random_bytes(90, 15);
  Section s = section(1, 2, data_lines(bytes), false);
  Input in = input("out.1", s);
  write_inputs(dir, {in});
  auto r = run_veldor({"-Dout.1"}, dir.path());
  EXPECT_EQ(r.out,
            kClear + clean_decode({in}, "out.bin") + bad_data(static_cast<int>(s.last) + 2, 'u'));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(dir.read("out.bin") == bytes);
}

// ---- Merging ---------------------------------------------------------------------------

// A run of three section files of the 335 bytes `bytes`.
struct SplitRun {
  std::string bytes = random_bytes(45 * 7 + 20, 16);
  Section s1, s2, s3;
  explicit SplitRun(bool end_line = true) {
    const Lines d = data_lines(bytes);
    s1 = section(1, 3, {d[0], d[1], d[2]}, false);
    s2 = section(2, 3, {d[3], d[4], d[5]}, false);
    s3 = section(3, 3, {d[6], d[7]}, end_line);
  }
};

// The end line in data.3 ends the decode: data.4 is never opened, though its size counts
// in the total that the progress meter measures against.
TEST(DecodeMerging, EndLineInTheThirdWithAFourthPresent) {
  TempDir dir;
  SplitRun run;
  std::vector<Input> in = {input("data.1", run.s1), input("data.2", run.s2),
                           input("data.3", run.s3)};
  write_inputs(dir, in);
  const std::string fourth = section(4, 4, data_lines(random_bytes(45, 17)), true).text();
  dir.write("data.4", fourth);
  int64_t total = static_cast<int64_t>(fourth.size());
  for (const auto& i : in) total += static_cast<int64_t>(i.stored.size());
  auto r = run_veldor({"-M", "-Ddata"}, dir.path());
  EXPECT_EQ(r.out, kClear + clean_decode(in, "out.bin", total));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.read("out.bin") == run.bytes);
}

// The run of numbered files ends before an end line: at the first number missing.
TEST(DecodeMerging, RunEndsWithoutAnEndLine) {
  {
    SCOPED_TRACE("no end line in the last file");
    TempDir dir;
    SplitRun run(false);
    std::vector<Input> in = {input("data.1", run.s1), input("data.2", run.s2),
                             input("data.3", run.s3)};
    write_inputs(dir, in);
    auto r = run_veldor({"-M", "-Ddata"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode(in, "out.bin") + no_next("data.4"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.read("out.bin") == run.bytes);
  }
  {
    SCOPED_TRACE("data.2 missing, data.3 present");
    TempDir dir;
    SplitRun run;
    Input in1 = input("data.1", run.s1);
    write_inputs(dir, {in1, input("data.3", run.s3)});
    auto r = run_veldor({"-M", "-Ddata"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode({in1}, "out.bin") + no_next("data.2"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.read("out.bin") == run.bytes.substr(0, 135));
  }
  {
    SCOPED_TRACE("no data.1");
    TempDir dir;
    SplitRun run;
    write_inputs(dir, {input("data.2", run.s2), input("data.3", run.s3)});
    auto r = run_veldor({"-M", "-Ddata"}, dir.path());
    EXPECT_EQ(r.out, kClear + kRuler + "  " + no_next("data.1"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(dir.exists("out.bin"));
  }
}

// A later section file with no line that passes for a data line: without an end line it
// is an error; with the end line first, the data simply end there.
TEST(DecodeMerging, LaterSectionWithoutData) {
  for (bool end_line : {false, true}) {
    SCOPED_TRACE(end_line ? "end line" : "no end line");
    TempDir dir;
    SplitRun run;
    Input in1 = input("data.1", run.s1);
    const std::string s2 = end_line ? join({"", kBeginCut, "end", kEndCut})
                                    : join({"From: someone", "", "just a few words"});
    write_inputs(dir, {in1});
    dir.write("data.2", s2);
    dir.write("data.3", run.s3.text());
    auto r = run_veldor({"-M", "-Ddata"}, dir.path());
    const int64_t total = static_cast<int64_t>(in1.stored.size() + s2.size() +
                                               run.s3.text().size());
    EXPECT_EQ(r.out, kClear + clean_decode({in1}, "out.bin", total) + opening("data.2") +
                         (end_line ? "" : "\aNo legitimate data found!\n"));
    EXPECT_EQ(r.exit_code, end_line ? 0 : 1);
    EXPECT_TRUE(dir.read("out.bin") == run.bytes.substr(0, 135));
  }
}

// ---- Errors at the first data line -----------------------------------------------------

TEST(DecodeErrors, NoUsableFirstDataLine) {
  struct Case {
    const char* what;
    Lines lines;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"count character in no table", {"begin 644 out.bin", "~ABC", "end"}, "Bad count byte!\n"},
      {"end of file after the begin line", {"begin 644 out.bin"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("x.uue", join(c.lines));
    auto r = run_veldor({"-Dx"}, dir.path());
    EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("x.uue") + named("out.bin") + c.message +
                         "Error in file x.uue");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.read("out.bin"), "");
  }
}

// ---- An existing output file -----------------------------------------------------------

TEST(DecodeExisting, RefusedInABatchRunReplacedWithOverwrite) {
  const std::string bytes = random_bytes(60, 18);
  const Input in = input("x.uue", section(1, 1, data_lines(bytes), true));
  {
    TempDir dir;
    write_inputs(dir, {in});
    dir.write("out.bin", "old");
    auto r = run_veldor({"-Dx"}, dir.path());
    EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("x.uue") + named("out.bin") +
                         "\n  File out.bin already exists.  ");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.read("out.bin"), "old");
  }
  {
    TempDir dir;
    write_inputs(dir, {in});
    dir.write("out.bin", "old");
    auto r = run_veldor({"-O", "-Dx"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode({in}, "out.bin"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.read("out.bin") == bytes);
  }
}

// ---- Names -----------------------------------------------------------------------------

// The input name as given, the files it leads to, always out.bin in the current directory.
TEST(DecodeNames, InputNames) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;  // the files read, in order
  };
  const std::vector<Case> cases = {
      {{"-Dname"}, {"name.uue"}},
      {{"-Dname."}, {"name.uue"}},
      {{"-Dname.ext"}, {"name.ext"}},
      {{"-X", "-Dname"}, {"name.xxe"}},
      {{"-Dsub.d/name"}, {"sub.d/name.uue"}},
      {{"-M", "-Dname.uue"}, {"name.1", "name.2"}},
      {{"-M", "-Dname.7"}, {"name.1", "name.2"}},
      {{"-M", "-Dname"}, {"name.1", "name.2"}},
  };
  const std::string bytes = random_bytes(100, 19);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    ::mkdir(dir.file("sub.d").c_str(), 0755);
    const std::string& set = c.args[0] == "-X" ? xx : uu;
    const Lines d = data_lines(bytes, set);
    std::vector<Input> in;
    if (c.files.size() == 1) {
      in.push_back(input(c.files[0], section(1, 1, d, true, "out.bin", set)));
    } else {
      in.push_back(input(c.files[0], section(1, 2, {d[0]}, false)));
      in.push_back(input(c.files[1], section(2, 2, {d[1], d[2]}, true)));
    }
    write_inputs(dir, in);
    auto r = run_veldor(c.args, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode(in, "out.bin"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.read("out.bin") == bytes);
  }
}

// The begin line's name loses its directory part; nothing is written outside the
// current directory, and a name that is nothing, "." or ".." is refused.
TEST(DecodeNames, BeginLineNameStaysInTheDirectory) {
  TempDir top;
  const std::string work = top.file("work");
  ::mkdir(work.c_str(), 0755);
  ::mkdir(top.file("abs").c_str(), 0755);
  struct Case {
    std::string begin_name;
    std::string written;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"../x", "x"},  {top.file("abs/x"), "x"},
      {"a/b/c", "c"}, {"dir\\y", "y"},
      {".", ""},      {"..", ""},
      {"../..", ""},  {"a/", ""},
  };
  const std::string bytes = random_bytes(50, 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.begin_name);
    Input in = input("x.uue", section(1, 1, data_lines(bytes), true, c.begin_name));
    write_file(work + "/x.uue", in.stored);
    auto r = run_veldor({"-Dx"}, work);
    if (c.written.empty()) {
      EXPECT_EQ(r.out,
                kClear + kRuler + "  " + opening("x.uue") + "Invalid file name in begin line!\n");
      EXPECT_EQ(r.exit_code, 1);
    } else {
      EXPECT_EQ(r.out, kClear + clean_decode({in}, c.written));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_TRUE(read_file(work + "/" + c.written) == bytes);
      std::remove((work + "/" + c.written).c_str());
    }
    EXPECT_FALSE(top.exists("x"));
    EXPECT_FALSE(top.exists("abs/x"));
  }
}

// A begin line that names the input itself (or, merging, another section file of the
// run) is refused even with -O, and the file is left as it was.
TEST(DecodeNames, OutputThatIsAnInputIsRefused) {
  const Lines d = data_lines(random_bytes(90, 21));
  {
    TempDir dir;
    const std::string stored = section(1, 1, d, true, "self.uue").text();
    dir.write("self.uue", stored);
    auto r = run_veldor({"-O", "-Dself"}, dir.path());
    EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("self.uue") + named("self.uue") +
                         "\nOutput file self.uue is also an input file!\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.read("self.uue") == stored);
  }
  {
    TempDir dir;
    const std::string s1 = section(1, 2, {d[0]}, false, "part.2").text();
    const std::string s2 = section(2, 2, {d[1]}, true, "part.2").text();
    dir.write("part.1", s1);
    dir.write("part.2", s2);
    auto r = run_veldor({"-M", "-O", "-Dpart"}, dir.path());
    EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("part.1") + named("part.2") +
                         "\nOutput file part.2 is also an input file!\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.read("part.2") == s2);
  }
}

// "begin" lines without an octal mode and a name are no begin lines; neither are lines
// that only begin with the letters.
TEST(DecodeNames, BeginLineNeedsAnOctalModeAndAName) {
  const std::string bytes = random_bytes(50, 22);
  const Lines tail = data_lines(bytes) + Lines{"`", "end"};
  struct Case {
    Lines before;  // lines that must not count as begin lines
    bool found;    // a good begin line follows them
  };
  const std::vector<Case> cases = {
      {{"begin abc wrong.bin", "begin 9 wrong.bin", "beginning of the data", "BEGIN 644 wrong.bin"},
       true},
      {{"begin 644", "begin 644 "}, true},
      {{"begin x.bin", "begin 644"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before[0]);
    TempDir dir;
    Lines lines = c.before + (c.found ? Lines{"begin 644 out.bin"} : Lines{}) + tail;
    Input in{"x.uue", join(lines), c.before.size() + 1, lines.size() - 2};
    write_inputs(dir, {in});
    auto r = run_veldor({"-Dx"}, dir.path());
    if (c.found) {
      EXPECT_EQ(r.out, kClear + clean_decode({in}, "out.bin"));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_TRUE(dir.read("out.bin") == bytes);
    } else {
      EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("x.uue") + "Unable to find begin line!\n");
      EXPECT_EQ(r.exit_code, 1);
    }
    EXPECT_FALSE(dir.exists("wrong.bin"));
  }
}

// ---- Spaces in uuencode lines ------------------------------------------------------------

// Lines that carry spaces for the grave accent, as older encoders write them: a space is
// 0 in the uuencode table, but no table character once -R is on.
TEST(DecodeSpaces, SpaceIsZeroUnlessTheExternalTableIsOn) {
  const std::string stored = join(
      {"begin 644 out.bin", "#    ", "M" + std::string(60, ' '), "`", "end"});
  for (bool ext : {false, true}) {
    SCOPED_TRACE(ext ? "-R" : "no options");
    TempDir dir;
    Input in{"x.uue", stored, 1, 3};
    write_inputs(dir, {in});
    auto r = run_veldor(
        ext ? std::vector<std::string>{"-R", "-Dx"} : std::vector<std::string>{"-Dx"}, dir.path());
    if (ext) {
      EXPECT_EQ(r.out,
                kClear + kRuler + "  " + opening("x.uue") + named("out.bin") + bad_data(2, ' '));
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(dir.read("out.bin"), "");
    } else {
      EXPECT_EQ(r.out, kClear + clean_decode({in}, "out.bin"));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_TRUE(dir.read("out.bin") == std::string(48, '\0'));
    }
  }
}

// ---- Text files ------------------------------------------------------------------------

// LF-only section files decode as CR LF ones do, also when merging.
TEST(DecodeTextFiles, LfOnlyAndCrLfAlike) {
  SplitRun run;
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\n' ? "LF" : "CR LF");
    TempDir dir;
    std::vector<Input> in = {input("data.1", run.s1, eol), input("data.2", run.s2, eol),
                             input("data.3", run.s3, eol)};
    write_inputs(dir, in);
    auto r = run_veldor({"-M", "-Ddata"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode(in, "out.bin"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.read("out.bin") == run.bytes);
  }
}

// Every CR is dropped, also one inside a line or a second one before the LF.
TEST(DecodeTextFiles, StrayCarriageReturnsAreDropped) {
  TempDir dir;
  const std::string stored =
      "begin 644 out.bin\r\n#86\r)C\r\n#86)C\r\r\n\r#86)C\n#86)C\r\n`\r\r\nend\r\n";
  Input in{"x.uue", stored, 1, 5};
  write_inputs(dir, {in});
  auto r = run_veldor({"-Dx"}, dir.path());
  EXPECT_EQ(r.out, kClear + clean_decode({in}, "out.bin"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("out.bin"), "abcabcabcabc");
}

// A byte 26 ends a text file: what follows it is never read.
TEST(DecodeTextFiles, Byte26EndsTheFile) {
  const std::string junk = join({spoiled(data_line(random_bytes(45, 23)), 5, 'w'), "`", "end"});
  {
    SCOPED_TRACE("one file");
    TempDir dir;
    const std::string bytes = random_bytes(90, 24);
    Lines lines = Lines{"begin 644 out.bin"} + data_lines(bytes);
    Input in{"x.uue", join(lines) + "\x1a" + junk, 1, 2};
    write_inputs(dir, {in});
    auto r = run_veldor({"-Dx"}, dir.path());
    EXPECT_EQ(r.out, kClear + clean_decode({in}, "out.bin") + "'end' line not found!\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.read("out.bin") == bytes);
  }
  {
    SCOPED_TRACE("merging: the next file is read");
    TempDir dir;
    SplitRun run;
    const std::string s1 = run.s1.text() + "\x1a" + junk;
    dir.write("data.1", s1);
    dir.write("data.2", run.s2.text());
    dir.write("data.3", run.s3.text());
    auto r = run_veldor({"-M", "-Ddata"}, dir.path());
    // data.1 is read up to its byte 26, the others to their end line.
    const int64_t z = static_cast<int64_t>(run.s1.text().size());
    Meter m(static_cast<int64_t>(s1.size() + run.s2.text().size() + run.s3.text().size()));
    std::string expected = kClear + kRuler + "  " + opening("data.1") + named("out.bin");
    expected += marks(m, s1, run.s1.first, run.s1.last);
    expected += opening("data.2") + marks(m, run.s2.text(), run.s2.first, run.s2.last, z);
    expected += opening("data.3") + marks(m, run.s3.text(), run.s3.first, run.s3.last,
                                          z + static_cast<int64_t>(run.s2.text().size()));
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.read("out.bin") == run.bytes);
  }
}

// ---- Progress --------------------------------------------------------------------------

// A decode that reads its whole input ticks at most 49 times: the last mark is 90%.
TEST(DecodeProgress, WholeDecodeEndsAtNinetyPercent) {
  TempDir dir;
  const std::string bytes = random_bytes(150000, 25);
  dir.write("big.bin", bytes);
  ASSERT_EQ(run_veldor({"-Ebig.bin"}, dir.path()).exit_code, 0);
  ASSERT_EQ(run_veldor({"-M", "-Ebig.bin"}, dir.path()).exit_code, 0);
  std::remove(dir.file("big.bin").c_str());

  auto r = run_veldor({"-Dbig"}, dir.path());
  EXPECT_EQ(r.out, kClear + kRuler + "  " + opening("big.uue") + named("big.bin") +
                       "  10%  20%  30%  40%  50%  60%  70%  80%  90%");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.read("big.bin") == bytes);
  std::remove(dir.file("big.bin").c_str());

  r = run_veldor({"-M", "-Dbig"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.read("big.bin") == bytes);
  // Between the messages about the seven section files stand the same nine marks.
  std::string rest = r.out;
  auto drop = [&rest](const std::string& text) {
    const size_t at = rest.find(text);
    ASSERT_NE(at, std::string::npos) << text;
    rest.erase(at, text.size());
  };
  drop(named("big.bin"));
  for (int i = 1; i <= 7; ++i) drop(opening("big." + std::to_string(i)));
  EXPECT_EQ(rest, kClear + kRuler + "    10%  20%  30%  40%  50%  60%  70%  80%  90%");
}

}  // namespace
