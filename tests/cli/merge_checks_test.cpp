// What a merge relies on and checks: the program's own split runs always merge back, also
// for names whose section line has the length of a data line; a damaged run (cut short,
// doubled, foreign, a line dropped, a section missing) never merges as a success and
// keeps exactly the good part; a full xxencode line that begins with "end" is data; a
// custom table may hold the space and the frame's characters; an input that changes size
// while it is encoded fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "assertions.h"
#include "expected.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

const std::string kBanner = "  VELDOR ver 2.0 by TORVASK";

// The value of character c in `table`, as the reverse table gives it (127 for a stranger;
// with the uuencode table the space reads 0).
int value_of(char c, const std::string& table) {
  const size_t at = table.find(c);
  if (at != std::string::npos) return static_cast<int>(at);
  return c == ' ' && table == uu ? 0 : 127;
}

// The section line of a stored section file, without its line end.
std::string section_line(const std::string& stored) {
  size_t start = 0;
  while (start < stored.size()) {
    size_t end = stored.find('\n', start);
    if (end == std::string::npos) end = stored.size();
    std::string line = stored.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.ends_with(kBanner)) return line;
    start = end + 1;
  }
  return "";
}

// The section files NAME.1, NAME.2, ... that stand in dir.
int count_sections(const TempDir& dir, const std::string& stem) {
  int n = 0;
  while (dir.exists(stem + "." + std::to_string(n + 1))) ++n;
  return n;
}

// How many later section files of a run carry a section line that, by its length and
// first character, would pass for a data line of `table`.
int section_lines_like_data(const TempDir& dir, const std::string& stem, const std::string& table) {
  int like = 0;
  const int sections = count_sections(dir, stem);
  for (int k = 2; k <= sections; ++k) {
    const std::string line = section_line(dir.read(stem + "." + std::to_string(k)));
    if (!line.empty() &&
        static_cast<int>(line.size()) + 1 == data_line_chars(value_of(line[0], table)))
      ++like;
  }
  return like;
}

// The name before its first dot: what NAME.1, NAME.2, ... are named after.
std::string stem_of(const std::string& name) { return name.substr(0, name.find('.')); }

// One split run: its input's name and size, the table and the options that shape it.
struct SplitRun {
  std::string name;
  bool xx = false;
  int cells = 15;
  int max_size = 620;
  size_t size = 9000;
};

std::vector<std::string> encode_args(const SplitRun& run) {
  std::vector<std::string> args = {"-M", "-S" + std::to_string(run.max_size),
                                   "-C" + std::to_string(run.cells)};
  if (run.xx) args.push_back("-X");
  args.push_back("-E" + run.name);
  return args;
}

// Splits `data` as `run` says, removes the input, merges the run back and checks that the
// bytes came back; returns how many section lines looked like data lines.
int split_and_merge(const SplitRun& run, const std::string& data) {
  TempDir dir;
  dir.write(run.name, data);
  RunResult enc = run_veldor(encode_args(run), dir.path());
  EXPECT_TRUE(succeeded(enc));
  const int like = section_lines_like_data(dir, stem_of(run.name), run.xx ? xx : uu);
  std::remove(dir.file(run.name).c_str());
  std::vector<std::string> args = {"-M"};
  if (run.xx) args.push_back("-X");
  args.push_back("-D" + run.name);
  RunResult dec = run_veldor(args, dir.path());
  EXPECT_TRUE(succeeded(dec));
  EXPECT_TRUE(same_bytes(dir.read(run.name), data));
  return like;
}

// ---- Own split runs merge back ---------------------------------------------------------

// Names whose section line has exactly the length that its first character asks of a
// data line, in runs whose section numbers have 1 to 5 digits, with either table.
TEST(MergeOwnRuns, NamesWhoseSectionLineHasADataLineLength) {
  const SplitRun runs[] = {
      {"Holiday-01.JPG"},      // sections 2 to 9
      {"KingstonReport.pdf"},  // from section 2 on
      {"holidayphoto01.jpg", true},
      {"IMAGE.JPG", false, 15, 620, 55000},   // from section 100 on
      {"data.bin", true, 15, 620, 55000},     // from section 100 on
      {std::string(126, 'r') + ".pdf"},       // 130 characters, "r" in no table
      {"Minutes-01.txt", false, 1, 1, 3300},  // from section 1000 on
      {"L.bin", false, 1, 1, 31000},          // from section 10000 on
  };
  unsigned seed = 1;
  for (const SplitRun& run : runs) {
    SCOPED_TRACE(run.name.substr(0, 20) + (run.xx ? " -X" : ""));
    EXPECT_GT(split_and_merge(run, random_bytes(run.size, seed++)), 0)
        << "no section line has the length of a data line: the case tests nothing";
  }
}

// The section line and the size header begin with the file's name (the size header
// unindented once the name is long): one that begins "table" is still the section line or
// the size header, not the header of a table block, merged or read alone.
TEST(MergeOwnRuns, NamesThatBeginLikeATableBlock) {
  unsigned seed = 40;
  for (const char* name : {"tables.xls", "table.csv", "tablet.png", "table", "tabletonReport.pdf",
                           "tables-for-the-annual-report-2026.ods"}) {
    SCOPED_TRACE(name);
    const std::string data = random_bytes(5000, seed++);
    split_and_merge(SplitRun{name, false, 15, 2000}, data);
    TempDir dir;
    dir.write(name, data);
    ASSERT_TRUE(succeeded(run_veldor({std::string("-E") + name}, dir.path())));
    std::remove(dir.file(name).c_str());
    EXPECT_TRUE(succeeded(run_veldor({"-D" + stem_of(name)}, dir.path())));
    EXPECT_TRUE(same_bytes(dir.read(name), data));
  }
}

// Random names, tables, cell counts and section sizes; half of the names are made to the
// length that their first character asks of a data line.
TEST(MergeOwnRuns, RandomisedSweepOfNames) {
  const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  Xorshift random(0x9E3779B97F4A7C15ULL);
  for (int i = 0; i < 40; ++i) {
    SplitRun run;
    run.xx = random.below(2) == 1;
    run.cells = 1 + static_cast<int>(random.below(19));
    const int lines_per_section = 1 + static_cast<int>(random.below(4));
    run.max_size = data_line_chars(3 * run.cells) * lines_per_section;
    run.size = 1 + random.below(static_cast<uint64_t>(3 * run.cells * lines_per_section * 12));
    std::string name(1, chars[random.below(52)]);
    // Sections below 100 of a total below 100: the line is the name (at least 12
    // characters) and 44 more.
    const int wanted = data_line_chars(value_of(name[0], run.xx ? xx : uu)) - 44;
    const size_t length = i % 2 == 0 && wanted >= 12 ? static_cast<size_t>(wanted)
                                                     : 1 + random.below(30);
    while (name.size() < length) name += chars[random.below(chars.size())];
    if (random.below(2) == 1 && name.size() > 4) name[name.size() - 4] = '.';
    run.name = name;
    SCOPED_TRACE(name + (run.xx ? " -X" : "") + " -C" + std::to_string(run.cells) + " -S" +
                 std::to_string(run.max_size) + " size " + std::to_string(run.size));
    split_and_merge(run, random_bytes(run.size, 100 + static_cast<unsigned>(i)));
  }
}

// Mail around every section, with a footer line that would pass for a data line ("="
// stands for 29 bytes, and the line has that length); and all sections joined in one
// file. After an END cut line nothing is data up to the next BEGIN cut line.
TEST(MergeOwnRuns, SectionsInMailsAndSectionsJoinedInOneFile) {
  const std::string data = random_bytes(2000, 14);
  const std::string footer = "\r\n-- \r\n" + std::string(41, '=') + "\r\n";
  for (bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "joined" : "in mails");
    TempDir dir;
    dir.write("data.bin", data);
    ASSERT_TRUE(succeeded(run_veldor({"-M", "-S620", "-Edata.bin"}, dir.path())));
    std::remove(dir.file("data.bin").c_str());
    const int sections = count_sections(dir, "data");
    ASSERT_EQ(sections, 5);
    std::string all;
    for (int k = 1; k <= sections; ++k) {
      const std::string name = "data." + std::to_string(k);
      const std::string mail = "From: sender@example.org\r\nSubject: data.bin (" +
                               std::to_string(k) + "/5)\r\n\r\n" + dir.read(name) + footer;
      all += mail;
      if (joined && k > 1) {
        std::remove(dir.file(name).c_str());
      } else {
        dir.write(name, mail);
      }
    }
    if (joined) dir.write("data.1", all);
    RunResult r = run_veldor({"-M", "-Ddata"}, dir.path());
    EXPECT_TRUE(succeeded(r));
    EXPECT_TRUE(same_bytes(dir.read("data.bin"), data));
  }
}

// ---- Damaged runs ----------------------------------------------------------------------

// Offset of the start of data line `index` of a stored section file (counted from 0),
// or of the line after the last one.
size_t data_line_offset(const std::string& stored, size_t index) {
  size_t at = stored.find("Cut Here");
  at = stored.find('\n', at) + 1;
  if (stored.compare(at, 6, "begin ") == 0) at = stored.find('\n', at) + 1;
  for (size_t i = 0; i < index; ++i) at = stored.find('\n', at) + 1;
  return at;
}

// A run of data.1 to data.5 (2000 bytes, 10 lines of 45 bytes in each of the first four)
// damaged in one way: the message the merge ends with and the bytes it keeps.
TEST(MergeDamagedRuns, EachFailsWithItsMessageAndKeepsTheGoodPart) {
  const std::string data = random_bytes(2000, 7);
  const std::string other = random_bytes(2000, 8);
  const std::string cut_short = "\nSection file data.3 ends before its END cut line!\n";
  struct Case {
    const char* what;
    void (*damage)(const TempDir& dir);
    std::string message;  // what the console output ends with
    std::string kept;     // the output file afterwards
    const char* not_opened;
  };
  const Case cases[] = {
      {"cut inside a line",
       [](const TempDir& dir) {
         const std::string s = dir.read("data.3");
         dir.write("data.3", s.substr(0, data_line_offset(s, 4) + 30));
       },
       cut_short, data.substr(0, 900 + 4 * 45), "data.4"},
      {"cut at a line end",
       [](const TempDir& dir) {
         const std::string s = dir.read("data.3");
         dir.write("data.3", s.substr(0, data_line_offset(s, 5)));
       },
       cut_short, data.substr(0, 900 + 5 * 45), "data.4"},
      {"cut before its data",
       [](const TempDir& dir) {
         const std::string s = dir.read("data.3");
         dir.write("data.3", s.substr(0, data_line_offset(s, 0)));
       },
       cut_short, data.substr(0, 900), "data.4"},
      {"a byte 26 inside",
       [](const TempDir& dir) {
         std::string s = dir.read("data.3");
         s[data_line_offset(s, 2) + 10] = '\x1a';
         dir.write("data.3", s);
       },
       cut_short, data.substr(0, 900 + 2 * 45), "data.4"},
      {"doubled", [](const TempDir& dir) { dir.write("data.4", dir.read("data.3")); },
       "\nSection file data.4 does not belong to this run!\n", data.substr(0, 1350), "data.5"},
      {"foreign", [](const TempDir& dir) { dir.write("data.3", dir.read("other.3")); },
       "\nSection file data.3 does not belong to this run!\n", data.substr(0, 900), "data.4"},
      {"a line dropped",
       [](const TempDir& dir) {
         std::string s = dir.read("data.2");
         const size_t from = data_line_offset(s, 1);
         dir.write("data.2", s.erase(from, data_line_offset(s, 2) - from));
       },
       "\nDecoded 1955 bytes, but the size header says 2000!\n",
       data.substr(0, 495) + data.substr(540), nullptr},
      {"a line doubled",
       [](const TempDir& dir) {
         std::string s = dir.read("data.2");
         const size_t from = data_line_offset(s, 1);
         dir.write("data.2", s.insert(from, s.substr(from, data_line_offset(s, 2) - from)));
       },
       "\nDecoded 2045 bytes, but the size header says 2000!\n",
       data.substr(0, 540) + data.substr(495), nullptr},
      {"a middle section missing",
       [](const TempDir& dir) { std::remove(dir.file("data.3").c_str()); },
       "    Unable to open next file (data.3)\n    ...assuming no more sections.\n",
       data.substr(0, 900), "data.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("data.bin", data);
    dir.write("other.bin", other);
    ASSERT_TRUE(succeeded(run_veldor({"-M", "-S620", "-Edata.bin", "-Eother.bin"}, dir.path())));
    ASSERT_EQ(count_sections(dir, "data"), 5);
    std::remove(dir.file("data.bin").c_str());
    c.damage(dir);
    RunResult r = run_veldor({"-M", "-Ddata"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(r.out.ends_with(c.message)) << r.out;
    EXPECT_TRUE(same_bytes(dir.read("data.bin"), c.kept));
    if (c.not_opened) {
      EXPECT_FALSE(contains(r.out, c.not_opened)) << r.out;
    }
  }
}

// What the check of a later section file rests on: its section line's number, total and
// name field, compared with the first file's; trailing blanks do not count, a file
// without a section line (as other tools write them) is not checked, nor an empty name.
TEST(MergeDamagedRuns, TheSectionLineOfALaterFile) {
  const std::string data = random_bytes(2000, 15);
  const std::string own = "data.bin       section  3/5   VELDOR ver 2.0 by TORVASK";
  const std::string foreign = "\nSection file data.3 does not belong to this run!\n";
  struct Case {
    const char* what;
    std::string line;  // in place of data.3's section line
    bool belongs;
  } cases[] = {
      {"as written", own, true},
      {"trailing blanks and tabs", own + " \t ", true},
      {"no section line", "", true},
      {"an empty name field", "               section  3/5   VELDOR ver 2.0 by TORVASK", true},
      {"another number", "data.bin       section  4/5   VELDOR ver 2.0 by TORVASK", false},
      {"another total", "data.bin       section  3/6   VELDOR ver 2.0 by TORVASK", false},
      {"another name", "data.bim       section  3/5   VELDOR ver 2.0 by TORVASK", false},
      {"no number", "data.bin       section    VELDOR ver 2.0 by TORVASK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("data.bin", data);
    ASSERT_TRUE(succeeded(run_veldor({"-M", "-S620", "-Edata.bin"}, dir.path())));
    std::remove(dir.file("data.bin").c_str());
    std::string s = dir.read("data.3");
    const size_t at = s.find(own);
    ASSERT_NE(at, std::string::npos);
    dir.write("data.3", s.replace(at, own.size(), c.line));
    RunResult r = run_veldor({"-M", "-Ddata"}, dir.path());
    EXPECT_TRUE(ended_with(r, c.belongs ? 0 : 1));
    if (!c.belongs) {
      EXPECT_TRUE(r.out.ends_with(foreign)) << r.out;
    }
    EXPECT_TRUE(same_bytes(dir.read("data.bin"), c.belongs ? data : data.substr(0, 900)));
  }
}

// Not merging, the size header shows a data line lost on the way; a file without a
// size header (as other tools write it) is not checked.
TEST(MergeDamagedRuns, OneSectionFileWithALineDropped) {
  const std::string data = random_bytes(500, 9);
  TempDir dir;
  dir.write("one.bin", data);
  ASSERT_TRUE(succeeded(run_veldor({"-Eone.bin"}, dir.path())));
  std::string s = dir.read("one.uue");
  const size_t from = data_line_offset(s, 3);
  s.erase(from, data_line_offset(s, 4) - from);
  dir.write("one.uue", s);
  RunResult r = run_veldor({"-O", "-Done"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(r.out.ends_with("\nDecoded 455 bytes, but the size header says 500!\n")) << r.out;
  EXPECT_TRUE(same_bytes(dir.read("one.bin"), data.substr(0, 135) + data.substr(180)));

  dir.write("bare.uue", s.substr(s.find("begin ")));
  r = run_veldor({"-O", "-Dbare"}, dir.path());
  EXPECT_TRUE(succeeded(r));
  EXPECT_TRUE(same_bytes(dir.read("one.bin"), data.substr(0, 135) + data.substr(180)));
}

// ---- A full xxencode line that begins with "end" ---------------------------------------

// With 14 cells every full xxencode line begins with "e" (42 bytes): one whose first cell
// begins "nd" is a data line, not the end line.
TEST(MergeEndLine, FullXxencodeLineThatBeginsWithEnd) {
  std::string data = random_bytes(420, 11);
  data.replace(126, 2, "\xce\x90");  // the fourth line's first cell: "nd"
  const std::vector<std::vector<std::string>> encodes = {
      {"-X", "-C14", "-Ex.bin"}, {"-M", "-X", "-C14", "-S116", "-Ex.bin"},  // two lines a section
  };
  for (const auto& args : encodes) {
    SCOPED_TRACE(args[0]);
    TempDir dir;
    dir.write("x.bin", data);
    ASSERT_TRUE(succeeded(run_veldor(args, dir.path())));
    const std::string line = data_line(data.substr(126, 42), xx);
    ASSERT_EQ(line.substr(0, 3), "end");
    const std::string holder = args[0] == "-M" ? "x.2" : "x.xxe";
    ASSERT_TRUE(contains(dir.read(holder), "\r\n" + line + "\r\n")) << "the case tests nothing";
    std::remove(dir.file("x.bin").c_str());
    RunResult r = run_veldor({args[0], "-X", "-Dx"}, dir.path());
    EXPECT_TRUE(succeeded(r));
    EXPECT_TRUE(same_bytes(dir.read("x.bin"), data));
  }
}

// ---- Custom tables ---------------------------------------------------------------------

// A table that holds every character of the frame: the cut lines ("B" and "E" stand for
// 43 and 44 bytes) and the section line of KingstonReport.pdf ("K" 45) have the length
// of data lines and decode cleanly, and so does "table" ("t" stands for 1 byte). It holds
// the space, at position 5.
const std::string kFrameTable = "GtIN- CuHerDscion/0123456789VLOvbyTRAS.gpdfBEKalhjkmqwxzFJMPQUWX";

TEST(MergeCustomTables, FrameLinesThatCouldDecodeAreNeverData) {
  ASSERT_EQ(kFrameTable.size(), 64u);
  const std::string data = random_bytes(6000, 12);
  for (const char* split : {"-M", ""}) {
    SCOPED_TRACE(*split ? "split" : "one section file");
    TempDir dir;
    dir.write("KingstonReport.pdf", data);
    dir.write("TABLE.VDR", kFrameTable + "\r\n");
    std::vector<std::string> args = {"-R", "-S620", "-EKingstonReport.pdf"};
    if (*split) args.insert(args.begin(), split);
    ASSERT_TRUE(succeeded(run_veldor(args, dir.path())));
    const std::string first = dir.read(*split ? "KingstonReport.1" : "KingstonReport.uue");
    // The data lines hold spaces, which must decode as 5.
    ASSERT_TRUE(contains(first.substr(first.find("begin ")), " ")) << "the case tests nothing";
    std::remove(dir.file("KingstonReport.pdf").c_str());
    std::remove(dir.file("TABLE.VDR").c_str());
    // The table comes from the first section file's table block.
    RunResult r = run_veldor(*split ? std::vector<std::string>{"-M", "-DKingstonReport"}
                                    : std::vector<std::string>{"-DKingstonReport"},
                             dir.path());
    EXPECT_TRUE(succeeded(r));
    EXPECT_TRUE(same_bytes(dir.read("KingstonReport.pdf"), data));
  }
}

// A table block refused for a character twice changes nothing: a later encode of the
// same run writes the table still in use, its block and its data agree, and its output
// decodes. The decode of the refused block fails at its end.
TEST(MergeCustomTables, RefusedTableBlockLeavesTheTableInUse) {
  const std::string data = random_bytes(300, 16);
  const std::string twice = uu.substr(0, 63) + "`";
  std::string bad = "table\n" + twice.substr(0, 32) + "\n" + twice.substr(32) +
                    "\nbegin 644 out.bin\n";
  bad += data_body(data);
  TempDir dir;
  dir.write("bad.uue", bad);
  dir.write("y.bin", data);
  RunResult r = run_veldor({"-T", "-Dbad", "-Ey.bin"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "Invalid character table! (table build failed)\n")) << r.out;
  EXPECT_TRUE(same_bytes(dir.read("out.bin"), data));
  EXPECT_TRUE(contains(dir.read("y.uue"), "table\r\n" + uu.substr(0, 32) + "\r\n"));
  std::remove(dir.file("y.bin").c_str());
  EXPECT_TRUE(succeeded(run_veldor({"-Dy"}, dir.path())));
  EXPECT_TRUE(same_bytes(dir.read("y.bin"), data));
}

// ---- The begin line --------------------------------------------------------------------

// A begin line longer than one read is consumed whole, and each of its pieces counts as a
// line: the first data line is the line after it.
TEST(MergeBeginLine, LongBeginLineIsConsumedAndCountedPieceByPiece) {
  const std::string data = random_bytes(90, 13);
  struct Case {
    const char* what;
    std::string begin_line;
    const char* first_bad;  // line number of a bad first data line
  } cases[] = {
      {"a long directory part", "begin 644 " + std::string(600, 'd') + "/x.bin", "4"},
      {"blanks behind the name", "begin 644 x.bin" + std::string(300, ' '), "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string body = data_line(data.substr(0, 45)) + "\n" + data_line(data.substr(45)) +
                             "\n`\nend\n";
    dir.write("s.uue", c.begin_line + "\n" + body);
    dir.write("m.1", c.begin_line + "\n" + body);
    EXPECT_TRUE(succeeded(run_veldor({"-Ds.uue"}, dir.path())));
    EXPECT_TRUE(same_bytes(dir.read("x.bin"), data));
    // Merging, a piece left behind would be the first data line and set the excess.
    EXPECT_TRUE(succeeded(run_veldor({"-O", "-M", "-Dm"}, dir.path())));
    EXPECT_TRUE(same_bytes(dir.read("x.bin"), data));
    dir.write("s.uue", c.begin_line + "\n#AB~D\n" + body);
    RunResult r = run_veldor({"-O", "-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, std::string("Bad data on line ") + c.first_bad + ": ~")) << r.out;
  }
}

// ---- The encoder -----------------------------------------------------------------------

// An input whose length is not its size (as with files under /proc) would give a size
// header that does not match the data.
TEST(MergeEncoder, InputThatChangesSizeWhileItIsRead) {
  TempDir dir;
  ASSERT_EQ(symlink("/proc/self/stat", dir.file("stat").c_str()), 0);
  RunResult r = run_veldor({"-Estat"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(r.out.ends_with("\nInput file stat changed size while it was read!\n")) << r.out;
}

}  // namespace
