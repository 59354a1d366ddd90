// The command line seen from outside: the cleared screen, the options pass and its
// messages, the order in which commands run, and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

const std::string clear_screen(24, '\n');
const std::string ruler = "0%" + std::string(46, '.') + "100%\n";

std::string unknown(char c) { return std::string("Disregarding unknown parameter ") + c + "\n"; }

// What an encode of a three-byte file prints: one tick, so no progress mark.
std::string small_encode(const std::string& name, const std::string& outname) {
  return "\nOpening input file " + name + " for encoding...\n" + ruler + "  " +
         "\nWriting uuencoded file " + outname + "...";
}

// The section file of the three bytes abc under `name` (uuencode table, one section).
std::string abc_section(const std::string& name) {
  char head[256];
  std::snprintf(head, sizeof head,
                "\n%12s:  decoded size: 3\n%12s   encoded size: 4 (approximate)\n"
                "\n%-12s   section  1/1   VELDOR ver 2.0 by TORVASK\n\n",
                name.c_str(), " ", name.c_str());
  return crlf(std::string(head) +
              "BEGIN----------------------Cut Here--------------------------\n"
              "begin 644 " +
              name +
              "\n#86)C\n`\nend\n"
              "END------------------------Cut Here--------------------------\n");
}

// The data lines of a section file: the lines between the begin line and the trailer.
std::vector<std::string> data_lines(const std::string& file) {
  std::vector<std::string> lines;
  size_t at = file.find("\r\nbegin 644 ");
  at = file.find("\r\n", at + 2) + 2;
  for (size_t end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = file.substr(at, end - at);
    if (line == "`" || line == "+") break;
    lines.push_back(line);
  }
  return lines;
}

TEST(CommandLine, EveryRunBeginsWithTwentyFourLineEnds) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-Emissing"}, {"-Q"}, {"data.bin"}}) {
    TempDir dir;
    RunResult res = run_veldor(args, dir.path());
    ASSERT_FALSE(res.timed_out);
    ASSERT_GE(res.out.size(), 25u);
    EXPECT_EQ(res.out.substr(0, 24), clear_screen);
    EXPECT_EQ(res.err, "");
  }
}

TEST(CommandLine, UnknownOptionsAreReportedAndTheRunGoesOn) {
  TempDir dir;
  dir.write("a.txt", "abc");
  // Reported in the order given, all before the first command runs, wherever they stand;
  // a lone dash reports the zero byte that ends the argument.
  RunResult res = run_veldor({"-Q", "-a", "-B", "-Ea.txt", "-Y", "-z", "-1", "-?", "-"},
                             dir.path());
  const std::string messages = unknown('Q') + unknown('A') + unknown('B') + unknown('Y') +
                               unknown('Z') + unknown('1') + unknown('?') + unknown('\0');
  EXPECT_EQ(res.out, clear_screen + messages + small_encode("a.txt", "a.uue"));
  EXPECT_EQ(dir.read("a.uue"), abc_section("a.txt"));
  EXPECT_EQ(res.exit_code, 0);
}

TEST(CommandLine, ArgumentsWithoutADashArePassedOver) {
  TempDir dir;
  dir.write("a.txt", "abc");
  RunResult res = run_veldor({"a.txt", "-Ea.txt", "Eb.txt", "12"}, dir.path());
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_EQ(res.out, clear_screen + small_encode("a.txt", "a.uue"));
  EXPECT_EQ(dir.read("a.uue"), abc_section("a.txt"));
}

TEST(CommandLine, NoCommandStartsTheMenuWithTheOptionsApplied) {
  TempDir dir;
  // Standard input ends at once: the menu ends as if its exit had been chosen.
  RunResult res = run_veldor({"-X", "-C10", "-Q", "data.bin"}, dir.path());
  ASSERT_FALSE(res.timed_out);
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_EQ(res.out.substr(0, 24 + unknown('Q').size()), clear_screen + unknown('Q'));
  EXPECT_TRUE(contains(res.out, "C-Cells = 10"));
  EXPECT_FALSE(contains(res.out, "Opening input file"));
}

TEST(CommandLine, CellsOption) {
  struct Case {
    std::vector<std::string> args;
    int cells;
  };
  const std::vector<Case> cases = {
      {{"-C1"}, 1},        {{"-C19"}, 19},      {{"-c5"}, 5},
      {{"-C12abc"}, 12},   {{"-C+7"}, 7},       {{"-C 9"}, 9},
      {{"-C0"}, 15},       {{"-C20"}, 15},      {{"-C-3"}, 15},
      {{"-Cx"}, 15},       {{"-C"}, 15},        {{"-C", "12"}, 15},
      {{"-C5", "-C7"}, 7}, {{"-C5", "-C0"}, 5}, {{"-C99999999999"}, 15},
  };
  const std::string input = random_bytes(60, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    dir.write("c.bin", input);
    std::vector<std::string> args = c.args;
    args.push_back("-Ec.bin");
    RunResult res = run_veldor(args, dir.path());
    EXPECT_EQ(res.exit_code, 0);
    const std::vector<std::string> lines = data_lines(dir.read("c.uue"));
    ASSERT_FALSE(lines.empty());
    // The first line carries 3 × cells bytes: its count character and its length show it.
    const int n = 3 * c.cells;
    EXPECT_EQ(lines[0].size(), static_cast<size_t>(1 + 4 * c.cells));
    EXPECT_EQ(lines[0][0], static_cast<char>(32 + n));
    EXPECT_EQ(lines.size(), static_cast<size_t>((60 + n - 1) / n));
  }
}

TEST(CommandLine, SizeOption) {
  // 23760 bytes: an estimate of 33834 characters and 528 full lines of 62 characters.
  struct Case {
    std::vector<std::string> args;
    const char* total;  // the estimated number of sections
    size_t sections;
  };
  const std::vector<Case> cases = {
      {{"-S32767"}, "2", 2},   {{"-S10000"}, "4", 4},
      {{"-s10000"}, "4", 4},   {{"-S0"}, "2", 2},
      {{"-S-1"}, "2", 2},      {{"-S32768"}, "2", 2},
      {{"-S40000"}, "2", 2},   {{"-S70000"}, "2", 2},
      {{"-S"}, "2", 2},        {{"-S10000", "-S0"}, "4", 4},
      {{"-S1"}, "33834", 529},  // one line a section, and one for the trailer
  };
  const std::string input = random_bytes(23760, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    dir.write("s.bin", input);
    std::vector<std::string> args = c.args;
    args.push_back("-M");
    args.push_back("-Es.bin");
    RunResult res = run_veldor(args, dir.path());
    EXPECT_EQ(res.exit_code, 0);
    for (size_t i = 1; i <= c.sections; ++i) {
      const std::string section = dir.read("s." + std::to_string(i));
      char expected[80];
      std::snprintf(expected, sizeof expected, "\r\n%-12s   section %2zu/%-2s  VELDOR", "s.bin", i,
                    c.total);
      ASSERT_TRUE(contains(section, expected)) << i;
    }
    EXPECT_FALSE(dir.exists("s." + std::to_string(c.sections + 1)));
  }
}

TEST(CommandLine, FlagOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string outname;
    bool xx, table_block;
  };
  const std::vector<Case> cases = {
      {{"-X"}, "t.xxe", true, false},    {{"-x"}, "t.xxe", true, false},
      {{"-Xyz"}, "t.xxe", true, false},  {{"-T"}, "t.uue", false, true},
      {{"-tfoo"}, "t.uue", false, true}, {{"-X", "-T"}, "t.xxe", true, true},
  };
  for (bool after : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args.back() + (after ? " after the command" : ""));
      TempDir dir;
      dir.write("t.bin", "abc");
      std::vector<std::string> args = c.args;
      if (after) {
        args.insert(args.begin(), "-Et.bin");
      } else {
        args.push_back("-Et.bin");
      }
      RunResult res = run_veldor(args, dir.path());
      EXPECT_EQ(res.exit_code, 0);
      const std::string file = dir.read(c.outname);
      const std::string table_block =
          c.xx ? "table\r\n+-0123456789ABCDEFGHIJKLMNOPQRST\r\nUVWXYZabcdefghijklmnopqrstuvwxyz\r\n"
               : "table\r\n`!\"#$%&'()*+,-./"
                 "0123456789:;<=>?\r\n@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\r\n";
      const std::string cut_line_end = "Cut Here" + std::string(26, '-') + "\r\n";
      EXPECT_EQ(file.find(cut_line_end + table_block) != std::string::npos, c.table_block);
      EXPECT_NE(file.find(c.xx ? "\r\n1MK7X\r\n+\r\nend" : "\r\n#86)C\r\n`\r\nend"),
                std::string::npos);
    }
  }
}

TEST(CommandLine, MergeOptionSplitsAndMergesInOneRun) {
  // The encode stands first, so its sections exist when the decode runs; the decoder writes
  // the begin line's name, x.bin, into the current directory.
  TempDir dir;
  mkdir(dir.file("sub").c_str(), 0755);
  const std::string input = random_bytes(1000, 3);
  dir.write("sub/x.bin", input);
  RunResult res = run_veldor({"-M", "-S500", "-Esub/x.bin", "-Dsub/x"}, dir.path());
  EXPECT_EQ(res.exit_code, 0);
  for (const char* section : {"sub/x.1", "sub/x.2", "sub/x.3"}) EXPECT_TRUE(dir.exists(section));
  EXPECT_EQ(dir.read("x.bin"), input);
  const size_t encode_at = res.out.find("Opening input file sub/x.bin for encoding");
  const size_t decode_at = res.out.find("for decoding");
  EXPECT_LT(encode_at, decode_at);
  EXPECT_NE(decode_at, std::string::npos);
}

TEST(CommandLine, TheSameCommandTwice) {
  TempDir dir;
  dir.write("a.txt", "abc");
  // The second finds the output of the first and leaves it alone: no question is asked,
  // whatever standard input holds.
  RunOptions options;
  options.cwd = dir.path();
  options.input = "y\n";
  RunResult res = run(veldor_path(), {"-Ea.txt", "-Ea.txt"}, options);
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_EQ(res.out, clear_screen + small_encode("a.txt", "a.uue") +
                         small_encode("a.txt", "a.uue") + "\n  File a.uue already exists.  ");
  EXPECT_EQ(dir.read("a.uue"), abc_section("a.txt"));

  // -O after the commands still applies: both write.
  dir.write("a.uue", "old");
  res = run_veldor({"-Ea.txt", "-Ea.txt", "-O"}, dir.path());
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_EQ(res.out,
            clear_screen + small_encode("a.txt", "a.uue") + small_encode("a.txt", "a.uue"));
  EXPECT_EQ(dir.read("a.uue"), abc_section("a.txt"));
}

TEST(CommandLine, ExitStatusTellsWhetherEveryCommandSucceeded) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool a_encoded;
  };
  const std::vector<Case> cases = {
      {{"-Ea.txt"}, 0, true},
      {{"-Q", "-Ea.txt"}, 0, true},
      {{"-Emissing"}, 1, false},
      {{"-E"}, 1, false},
      {{"-Emissing", "-Ea.txt"}, 1, true},  // a failed command does not stop the next
      {{"-Ea.txt", "-Emissing"}, 1, true},
      {{"-Ea.txt", "-Dmissing"}, 1, true},
      {{"-Q"}, 0, false},  // the menu, ended by the end of standard input
      {{}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
    TempDir dir;
    dir.write("a.txt", "abc");
    RunResult res = run_veldor(c.args, dir.path());
    ASSERT_FALSE(res.timed_out);
    EXPECT_EQ(res.term_signal, 0);
    EXPECT_EQ(res.exit_code, c.status);
    EXPECT_EQ(dir.exists("a.uue"), c.a_encoded);
  }
}

TEST(CommandLine, OverlongNameIsRefused) {
  TempDir dir;
  dir.write("a.txt", "abc");
  const std::string name(4096, 'n');
  RunResult res = run_veldor({"-E" + name, "-Ea.txt"}, dir.path());
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_TRUE(contains(res.out, "4095"));
  EXPECT_EQ(dir.read("a.uue"), abc_section("a.txt"));
}

}  // namespace
