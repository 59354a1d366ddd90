// End-to-end tests of encoding: the built program runs in a temporary directory, and every
// section file it leaves and everything it prints are compared byte for byte with texts
// rendered here from the section-file layout and the console messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "expected.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

// ---- The character tables ------------------------------------------------------------

// A table of our own for TABLE.VDR.
const std::string custom = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <typename... Args>
std::string format(const char* fmt, Args... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args...);
  return s;
}

// ---- The section-file layout ---------------------------------------------------------

const std::string begin_cut = "BEGIN----------------------Cut Here--------------------------\n";
const std::string end_cut = "END------------------------Cut Here--------------------------\n";
const std::string banner = "  VELDOR ver 2.0 by TORVASK\n\n";

// One encode run as the test expects it.
struct Encoding {
  std::string name;        // the input name as passed on the command line
  std::string input;       // the input bytes
  std::string table = uu;  // the table in use
  int cells = 15;
  bool table_block = false;
  long long total = 1;          // the estimated number of sections in every section line
  std::vector<int> lines = {};  // data lines in each section; empty: one section with all
};

int64_t encoded_estimate(const Encoding& r) {
  return static_cast<int64_t>(r.input.size()) * 1424 / 1000;
}

std::vector<int> lines_per_section(const Encoding& r) {
  if (!r.lines.empty()) return r.lines;
  const size_t per_line = 3 * static_cast<size_t>(r.cells);
  return {static_cast<int>((r.input.size() + per_line - 1) / per_line)};
}

// The section files of a run, with "\n" line ends (the files hold CR LF: see crlf).
std::vector<std::string> render_sections(const Encoding& r) {
  const std::vector<int> lines = lines_per_section(r);
  const size_t per_line = 3 * static_cast<size_t>(r.cells);
  std::vector<std::string> files;
  size_t pos = 0;
  for (size_t s = 0; s < lines.size(); ++s) {
    std::string f;
    if (s == 0) {
      f += format("\n%12s:  decoded size: %zu\n", r.name.c_str(), r.input.size());
      f += format("%12s   encoded size: %lld (approximate)\n", " ",
                  static_cast<long long>(encoded_estimate(r)));
    }
    f += format("\n%-12s   section %2d/%-2lld", r.name.c_str(), static_cast<int>(s + 1), r.total);
    f += banner + begin_cut;
    if (r.table_block) f += "table\n" + r.table.substr(0, 32) + "\n" + r.table.substr(32) + "\n";
    if (s == 0) f += "begin 644 " + r.name + "\n";
    unsigned char buf[60] = {};  // the read buffer: zeros when a section begins
    for (int l = 0; l < lines[s]; ++l) {
      const size_t n = std::min(per_line, r.input.size() - pos);
      r.input.copy(reinterpret_cast<char*>(buf), n, pos);
      f += data_line(buf, n, r.table) + "\n";
      pos += n;
    }
    if (s + 1 == lines.size()) f += r.table.substr(0, 1) + "\nend\n";
    f += end_cut;
    files.push_back(f);
  }
  if (pos != r.input.size()) ADD_FAILURE() << "the test's sections do not hold the whole input";
  return files;
}

// ---- The console ---------------------------------------------------------------------

const std::string clear_screen(24, '\n');
const std::string ruler = "0%" + std::string(46, '.') + "100%\n";

std::string opening(const std::string& name) {
  return "\nOpening input file " + name + " for encoding...\n";
}
std::string writing(const std::string& outname) {
  return "\nWriting uuencoded file " + outname + "...";
}

// The progress marks printed while each section is written: a tick whenever the bytes
// encoded pass another multiple of two_percent, a mark on every fifth tick.
std::vector<std::string> progress_marks(const Encoding& r) {
  const int64_t size = static_cast<int64_t>(r.input.size());
  const int64_t two_percent = (size + 49) / 50 + 1;
  const int64_t per_line = 3 * r.cells;
  int64_t total = 0, next = two_percent;
  int ticks = 0;
  std::vector<std::string> marks;
  for (int lines : lines_per_section(r)) {
    std::string m;
    for (int l = 0; l < lines; ++l) {
      total += std::min(per_line, size - total);
      for (; total > next; next += two_percent) {
        if (++ticks % 5 == 0) m += format("  %d%%", ticks / 5 * 10);
      }
    }
    marks.push_back(m);
  }
  return marks;
}

// Everything a successful run prints, given the section file names.
std::string render_console(const Encoding& r, const std::vector<std::string>& outnames) {
  std::string c = clear_screen + opening(r.name) + ruler + "  ";
  const std::vector<std::string> marks = progress_marks(r);
  for (size_t s = 0; s < outnames.size(); ++s) c += writing(outnames[s]) + marks.at(s);
  return c;
}

// BASE.1 ... BASE.count
std::vector<std::string> numbered(const std::string& base, size_t count) {
  std::vector<std::string> names;
  for (size_t i = 1; i <= count; ++i) names.push_back(base + "." + std::to_string(i));
  return names;
}

// Runs the program and checks its console, its exit status and the files it wrote.
void expect_run(const TempDir& dir, const std::vector<std::string>& args, const Encoding& r,
                const std::vector<std::string>& outnames) {
  RunResult res = run_veldor(args, dir.path());
  ASSERT_FALSE(res.timed_out);
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(res.out, render_console(r, outnames));
  const std::vector<std::string> files = render_sections(r);
  ASSERT_EQ(files.size(), outnames.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(dir.exists(outnames[i])) << outnames[i];
    EXPECT_EQ(dir.read(outnames[i]), crlf(files[i])) << outnames[i];
  }
}

// ---- The worked example, as literal text ---------------------------------------------

TEST(EncodeWorkedExample, ThreeBytesBothTables) {
  struct Case {
    std::vector<std::string> options;
    std::string outname, data_line, zero_line;
  };
  for (const Case& c : {Case{{}, "ABC.uue", "#86)C", "`"}, Case{{"-X"}, "ABC.xxe", "1MK7X", "+"}}) {
    SCOPED_TRACE(c.outname);
    TempDir dir;
    dir.write("ABC.TXT", "abc");
    const std::string expected =
        "\r\n"
        "     ABC.TXT:  decoded size: 3\r\n"
        "               encoded size: 4 (approximate)\r\n"
        "\r\n"
        "ABC.TXT        section  1/1   VELDOR ver 2.0 by TORVASK\r\n"
        "\r\n"
        "BEGIN----------------------Cut Here--------------------------\r\n"
        "begin 644 ABC.TXT\r\n" +
        c.data_line + "\r\n" + c.zero_line +
        "\r\n"
        "end\r\n"
        "END------------------------Cut Here--------------------------\r\n";
    std::vector<std::string> args = c.options;
    args.push_back("-EABC.TXT");
    RunResult res = run_veldor(args, dir.path());
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(dir.read(c.outname), expected);
    // One tick for three bytes: no mark.
    EXPECT_EQ(res.out, clear_screen + opening("ABC.TXT") + ruler + "  " + writing(c.outname));
    // The renderer the other tests rely on agrees with the literal text.
    EXPECT_EQ(crlf(render_sections({"ABC.TXT", "abc", c.options.empty() ? uu : xx})[0]), expected);
  }
}

// ---- One section ---------------------------------------------------------------------

TEST(EncodeSingle, InputsOfManySizes) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string input;
    std::string table = uu;
    int cells = 15;
  };
  const std::vector<Case> cases = {
      {"empty input", {}, ""},
      {"one byte", {}, "\xff"},
      {"exactly one full line", {}, random_bytes(45, 1)},
      {"one full line and five bytes", {}, random_bytes(50, 2)},
      {"lines of 19 cells", {"-C19"}, random_bytes(1000, 3), uu, 19},
      {"lines of one cell", {"-C1"}, random_bytes(100, 4), uu, 1},
      {"xx table", {"-X"}, random_bytes(3000, 5), xx},
      {"every byte value",
       {},
       [] {
         std::string s;
         for (int i = 0; i < 256 * 3; ++i) s += static_cast<char>(i % 256);
         return s;
       }()},
      {"a larger file", {}, random_bytes(200000, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("IN.DAT", c.input);
    std::vector<std::string> args = c.options;
    args.push_back("-EIN.DAT");
    Encoding r{"IN.DAT", c.input, c.table, c.cells};
    expect_run(dir, args, r, {c.table == xx ? "IN.xxe" : "IN.uue"});
    EXPECT_EQ(dir.read("IN.DAT"), c.input);
  }
}

TEST(EncodeSingle, FortyFiveBytesGiveOneFullLine) {
  TempDir dir;
  const std::string input = random_bytes(45, 7);
  dir.write("F.BIN", input);
  RunResult res = run_veldor({"-EF.BIN"}, dir.path());
  EXPECT_EQ(res.exit_code, 0);
  const std::string file = dir.read("F.uue");
  // "M" counts 45 bytes; then straight to the trailer.
  const std::string line = data_line(input);
  ASSERT_EQ(line[0], 'M');
  EXPECT_NE(file.find("begin 644 F.BIN\r\n" + line.substr(0, 61) + "\r\n`\r\nend\r\nEND"),
            std::string::npos);
  // 22 ticks on the only line: four marks.
  EXPECT_EQ(res.out, clear_screen + opening("F.BIN") + ruler + "  " + writing("F.uue") +
                         "  10%  20%  30%  40%");
}

TEST(EncodeSingle, PadBytesComeFromThePreviousLineOrAreZero) {
  // 50 bytes: the second line's last cell codes bytes 48, 49 and, as its pad byte, byte 5,
  // which the first read left at that place of the read buffer.
  TempDir dir;
  std::string input = random_bytes(50, 8);
  input[5] = '\x5a';  // a pad byte that shows in the cell
  dir.write("P.BIN", input);
  ASSERT_EQ(run_veldor({"-EP.BIN"}, dir.path()).exit_code, 0);
  auto b = [&](size_t i) { return static_cast<unsigned char>(input[i]); };
  const std::string second = "%" + cell(uu, b(45), b(46), b(47)) + cell(uu, b(48), b(49), b(5));
  EXPECT_NE(dir.read("P.uue").find("\r\n" + second + "\r\n`\r\nend\r\n"), std::string::npos);

  // Four bytes, no earlier read: the pad bytes are zeros.
  dir.write("Q.BIN", "\x01\x02\x03\x04");
  ASSERT_EQ(run_veldor({"-EQ.BIN"}, dir.path()).exit_code, 0);
  const std::string only = "$" + cell(uu, 1, 2, 3) + cell(uu, 4, 0, 0);
  EXPECT_NE(dir.read("Q.uue").find("begin 644 Q.BIN\r\n" + only + "\r\n`\r\n"), std::string::npos);
}

TEST(EncodeSingle, TableBlockWithEitherTable) {
  for (const std::string& table : {uu, xx}) {
    SCOPED_TRACE(table.substr(0, 1));
    TempDir dir;
    const std::string input = random_bytes(500, 9);
    dir.write("T.BIN", input);
    std::vector<std::string> args = {"-T", "-ET.BIN"};
    if (table == xx) args.push_back("-X");
    Encoding r{"T.BIN", input, table, 15, true};
    expect_run(dir, args, r, {table == xx ? "T.xxe" : "T.uue"});
  }
}

// ---- The external table --------------------------------------------------------------

TEST(EncodeExternalTable, ValidTableFileIsUsedAndWrittenIntoEverySection) {
  TempDir dir;
  const std::string input = random_bytes(200, 10);
  dir.write("E.BIN", input);
  // Any number of lines; CR LF line ends as the program writes them.
  dir.write("TABLE.VDR", crlf(custom.substr(0, 20) + "\n" + custom.substr(20) + "\n"));
  Encoding single{"E.BIN", input, custom, 15, true};
  expect_run(dir, {"-R", "-EE.BIN"}, single, {"E.uue"});

  // Split: the table is read again and its block written in every section.
  Encoding split{"E.BIN", input, custom, 15, true, 3, {2, 2, 1}};
  expect_run(dir, {"-R", "-M", "-S124", "-EE.BIN"}, split, numbered("E", 3));
}

TEST(EncodeExternalTable, MissingOrBadTableFileStopsTheRun) {
  struct Case {
    const char* what;
    bool present;
    std::string contents;
    std::string message;  // printed before the common refusal
  };
  const std::string refusal = "Unable to open external table file TABLE.VDR.\n";
  const std::vector<Case> cases = {
      {"missing", false, "", ""},
      {"too short", true, crlf(custom.substr(0, 63) + "\n"), ""},
      {"a character twice", true, crlf(custom.substr(0, 63) + "A\n"),
       "Invalid character table! (table build failed)\n"},
      {"a begin line inside", true,
       crlf(custom.substr(0, 32) + "\nbegin 644 x\n" + custom.substr(32)),
       "Invalid character table! (not enough characters in table)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("E.BIN", "abcdef");
    if (c.present) dir.write("TABLE.VDR", c.contents);
    RunResult res = run_veldor({"-R", "-EE.BIN"}, dir.path());
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.out, clear_screen + opening("E.BIN") + ruler + "  " + writing("E.uue") +
                           c.message + refusal);
    // The section file holds its head up to the BEGIN cut line, and nothing more.
    std::string head = render_sections({"E.BIN", "abcdef"})[0];
    head = head.substr(0, head.find(begin_cut) + begin_cut.size());
    EXPECT_EQ(dir.read("E.uue"), crlf(head));
    EXPECT_EQ(dir.read("E.BIN"), "abcdef");
    if (c.present) {
      EXPECT_EQ(dir.read("TABLE.VDR"), c.contents);
    }
  }
}

// ---- Splitting -----------------------------------------------------------------------

TEST(EncodeSplit, SectionSizesAndTotals) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    size_t size;
    int cells;
    long long total;
    std::vector<int> lines;
  };
  const std::vector<Case> cases = {
      // The estimate of an empty input is 0 sections; still one is written.
      {"empty input", {}, 0, 15, 0, {0}},
      {"one short section", {}, 100, 15, 1, {3}},
      // 528 lines of 62 characters fill a section; the input ends with the 528th line,
      // so the second section holds the frame and the trailer only.
      {"23760 bytes at the defaults", {}, 23760, 15, 2, {528, 0}},
      {"23761 bytes at the defaults", {}, 23761, 15, 2, {528, 1}},
      // 62 + 62 = 124 is not over the limit: two lines a section.
      {"-S124", {"-S124"}, 200, 15, 3, {2, 2, 1}},
      // The limit is smaller than a line: one line a section, then one for the trailer.
      {"-S10", {"-S10"}, 100, 15, 15, {1, 1, 1, 0}},
      // Lines of 6 characters: 5461 a section, more than the estimate foresaw.
      {"one cell, 40000 bytes", {"-C1"}, 40000, 1, 2, {5461, 5461, 2412}},
      {"xx table", {"-X", "-S1000"}, 2000, 15, 3, {16, 16, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = random_bytes(c.size, 11);
    dir.write("DATA.BIN", input);
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "-M");
    args.push_back("-EDATA.BIN");
    const bool is_xx = std::find(args.begin(), args.end(), "-X") != args.end();
    Encoding r{"DATA.BIN", input, is_xx ? xx : uu, c.cells, false, c.total, c.lines};
    expect_run(dir, args, r, numbered("DATA", c.lines.size()));
    EXPECT_FALSE(dir.exists("DATA." + std::to_string(c.lines.size() + 1)));
    EXPECT_FALSE(dir.exists("DATA.uue"));
  }
}

TEST(EncodeSplit, TableBlockInEverySection) {
  TempDir dir;
  const std::string input = random_bytes(300, 12);
  dir.write("DATA.BIN", input);
  Encoding r{"DATA.BIN", input, uu, 15, true, 4, {2, 2, 2, 1}};
  expect_run(dir, {"-M", "-T", "-S124", "-EDATA.BIN"}, r, numbered("DATA", 4));
}

TEST(EncodeSplit, ProgressMarksStandOnTheLineOfTheirSection) {
  // 200 bytes: a tick for every 5 bytes past the first 5; 17 ticks in the first section
  // (two lines, 90 bytes), 35 after the second, 39 in all.
  TempDir dir;
  const std::string input = random_bytes(200, 13);
  dir.write("DATA.BIN", input);
  Encoding r{"DATA.BIN", input, uu, 15, false, 3, {2, 2, 1}};
  EXPECT_EQ(progress_marks(r),
            (std::vector<std::string>{"  10%  20%  30%", "  40%  50%  60%  70%", ""}));
  RunResult res = run_veldor({"-M", "-S124", "-EDATA.BIN"}, dir.path());
  EXPECT_EQ(res.out, clear_screen + opening("DATA.BIN") + ruler + "  " + writing("DATA.1") +
                         "  10%  20%  30%" + writing("DATA.2") + "  40%  50%  60%  70%" +
                         writing("DATA.3"));
}

// ---- Output names --------------------------------------------------------------------

TEST(EncodeNames, DerivedFromTheInputName) {
  struct Case {
    std::string input_name;
    std::vector<std::string> options;
    std::vector<std::string> outnames;
  };
  const std::vector<Case> cases = {
      {"DATA.BIN", {}, {"DATA.uue"}},
      {"DATA", {}, {"DATA.uue"}},
      {"DATA.", {}, {"DATA.uue"}},
      {"A.B.C", {}, {"A.uue"}},
      {"DATA.BIN", {"-X"}, {"DATA.xxe"}},
      {"DATA.BIN", {"-M"}, {"DATA.1", "DATA.2", "DATA.3"}},
      {"DATA", {"-M"}, {"DATA.1", "DATA.2", "DATA.3"}},
      {"A.B.C", {"-M", "-X"}, {"A.1", "A.2", "A.3"}},
      // A dot in a directory name is not an extension.
      {"./dir/name", {}, {"./dir/name.uue"}},
      {"./dir/name.bin", {}, {"./dir/name.uue"}},
      {"./d.x/name", {}, {"./d.x/name.uue"}},
      {"d.x/name.bin", {"-M"}, {"d.x/name.1", "d.x/name.2", "d.x/name.3"}},
      {"../up/data.bin", {}, {"../up/data.uue"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input_name);
    TempDir root;
    mkdir(root.file("work").c_str(), 0755);
    for (const char* d : {"work/dir", "work/d.x", "up"}) mkdir(root.file(d).c_str(), 0755);
    const std::string input = random_bytes(200, 14);
    root.write("work/" + c.input_name, input);
    std::vector<std::string> args = c.options;
    args.push_back("-S124");  // three sections when splitting
    args.push_back("-E" + c.input_name);
    const bool is_xx = std::find(args.begin(), args.end(), "-X") != args.end();
    Encoding r{c.input_name, input, is_xx ? xx : uu};
    if (c.outnames.size() > 1) {
      r.total = 3;
      r.lines = {2, 2, 1};
    }
    RunResult res = run_veldor(args, root.file("work"));
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.out, render_console(r, c.outnames));
    const std::vector<std::string> files = render_sections(r);
    for (size_t i = 0; i < c.outnames.size(); ++i) {
      EXPECT_EQ(read_file(root.file("work/" + c.outnames[i])), crlf(files[i])) << c.outnames[i];
    }
  }
}

// ---- Existing files ------------------------------------------------------------------

TEST(EncodeExisting, SectionFileRefusedInBatchRun) {
  TempDir dir;
  const std::string input = random_bytes(200, 15);
  dir.write("DATA.BIN", input);
  dir.write("DATA.2", "keep me\n");
  // An answer on standard input changes nothing: a batch run asks no question.
  RunOptions options;
  options.cwd = dir.path();
  options.input = "y\n";
  RunResult res = run(veldor_path(), {"-M", "-S124", "-EDATA.BIN"}, options);
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_EQ(res.out, clear_screen + opening("DATA.BIN") + ruler + "  " + writing("DATA.1") +
                         "  10%  20%  30%" + writing("DATA.2") +
                         "\n  File DATA.2 already exists.  ");
  // The first section stays as written (no trailer); the second is untouched.
  Encoding r{"DATA.BIN", input, uu, 15, false, 3, {2, 2, 1}};
  EXPECT_EQ(dir.read("DATA.1"), crlf(render_sections(r)[0]));
  EXPECT_EQ(dir.read("DATA.2"), "keep me\n");
  EXPECT_FALSE(dir.exists("DATA.3"));
}

TEST(EncodeExisting, OverwriteOptionReplacesThem) {
  TempDir dir;
  const std::string input = random_bytes(200, 16);
  dir.write("DATA.BIN", input);
  dir.write("DATA.2", "old\n");
  dir.write("DATA.uue", std::string(100000, 'x'));  // longer than what replaces it
  Encoding split{"DATA.BIN", input, uu, 15, false, 3, {2, 2, 1}};
  expect_run(dir, {"-M", "-S124", "-O", "-EDATA.BIN"}, split, numbered("DATA", 3));
  Encoding single{"DATA.BIN", input};
  expect_run(dir, {"-EDATA.BIN", "-O"}, single, {"DATA.uue"});
}

// ---- Failures ------------------------------------------------------------------------

TEST(EncodeFailure, WriteFailureIsReported) {
  // A small file fails when the section is closed, a large one in the middle of its data.
  for (size_t size : {size_t{3}, size_t{400000}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    dir.write("W.BIN", random_bytes(size, 17));
    ASSERT_EQ(symlink("/dev/full", dir.file("W.uue").c_str()), 0);
    RunResult res = run_veldor({"-O", "-EW.BIN"}, dir.path());
    EXPECT_EQ(res.exit_code, 1);
    const std::string message = "\a\aError writing to output file W.uue\n";
    const std::string head = clear_screen + opening("W.BIN") + ruler + "  " + writing("W.uue");
    if (size == 3) {
      EXPECT_EQ(res.out, head + message);
    } else {
      EXPECT_EQ(res.out.substr(0, head.size()), head);
      ASSERT_GE(res.out.size(), message.size());
      EXPECT_EQ(res.out.substr(res.out.size() - message.size()), message);
      EXPECT_EQ(res.out.find(message), res.out.size() - message.size()) << "reported once";
    }
  }
}

TEST(EncodeFailure, WriteFailureEndsASplitRun) {
  TempDir dir;
  dir.write("W.BIN", random_bytes(400000, 18));
  ASSERT_EQ(symlink("/dev/full", dir.file("W.1").c_str()), 0);
  RunResult res = run_veldor({"-M", "-O", "-EW.BIN"}, dir.path());
  EXPECT_EQ(res.exit_code, 1);
  const std::string message = "\a\aError writing to output file W.1\n";
  ASSERT_GE(res.out.size(), message.size());
  EXPECT_EQ(res.out.substr(res.out.size() - message.size()), message);
  EXPECT_EQ(res.out.find("W.2"), std::string::npos);
  EXPECT_FALSE(dir.exists("W.2"));
}

TEST(EncodeFailure, OutputThatCannotBeOpened) {
  // With -O an existing entry is no obstacle, but it may still not open for writing: a
  // directory, or a link into a directory that is not there.
  for (bool directory : {true, false}) {
    SCOPED_TRACE(directory ? "a directory" : "a dangling link");
    TempDir dir;
    dir.write("O.BIN", random_bytes(300, 20));
    if (directory) {
      mkdir(dir.file("O.2").c_str(), 0755);
    } else {
      ASSERT_EQ(symlink("/nonexistent-dir/x", dir.file("O.2").c_str()), 0);
    }
    RunResult res = run_veldor({"-M", "-O", "-S124", "-EO.BIN"}, dir.path());
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.out, clear_screen + opening("O.BIN") + ruler + "  " + writing("O.1") +
                           "  10%  20%" + writing("O.2") + "\nError opening output file O.2");
    EXPECT_TRUE(dir.exists("O.1"));
    EXPECT_FALSE(dir.exists("O.3"));
  }
}

TEST(EncodeFailure, OutputThatIsTheInputIsRefused) {
  struct Case {
    const char* what;
    std::string input_name;
    std::vector<std::string> options;
    std::string outname;
    const char* link_from;  // a hard link to the input under the output name
  };
  const std::vector<Case> cases = {
      {"x.uue encodes into itself", "x.uue", {"-O"}, "x.uue", nullptr},
      {"x.1 is its own first section", "x.1", {"-O", "-M"}, "x.1", nullptr},
      {"xx extension", "y.xxe", {"-O", "-X"}, "y.xxe", nullptr},
      {"a hard link", "a.bin", {"-O"}, "a.uue", "a.uue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = random_bytes(1000, 19);
    dir.write(c.input_name, input);
    if (c.link_from) {
      ASSERT_EQ(link(dir.file(c.input_name).c_str(), dir.file(c.link_from).c_str()), 0);
    }
    std::vector<std::string> args = c.options;
    args.push_back("-E" + c.input_name);
    RunResult res = run_veldor(args, dir.path());
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.out, clear_screen + opening(c.input_name) + ruler + "  " + writing(c.outname) +
                           "\nOutput file " + c.outname + " is also an input file!\n");
    EXPECT_EQ(dir.read(c.input_name), input);
  }
}

TEST(EncodeFailure, InputThatCannotBeOpened) {
  for (const char* name : {"missing.bin", "adir", "adir/", ""}) {
    SCOPED_TRACE(name);
    TempDir dir;
    mkdir(dir.file("adir").c_str(), 0755);
    RunResult res = run_veldor({std::string("-E") + name}, dir.path());
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.out, clear_screen + opening(name) + "Error opening input file " + name + "\n");
    EXPECT_FALSE(dir.exists("missing.uue"));
    EXPECT_FALSE(dir.exists("adir.uue"));
    EXPECT_FALSE(dir.exists(".uue"));
  }
}

}  // namespace
