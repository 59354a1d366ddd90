// Damage that the frame shows: sections out of their place inside a file (D49), a damaged
// data line inside a section (D50), the checksum line after the end line (D51); and the
// names that the reader takes whole: names with blanks (D41), long names that begin
// "table" (D52).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "assertions.h"
#include "expected.h"
#include "platform/stream.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

const std::string kCrcMismatch = "\nDecoded bytes do not match the crc32 of the section file!\n";

// Every run of the threaded paths: the writer thread for any output, split runs on
// workers, merges read ahead.
const std::vector<std::string> kAllThreads = {
    "VELDOR_WRITE_BEHIND_MIN=0", "VELDOR_SPLIT_THREADS_MIN=0", "VELDOR_READ_AHEAD_MIN=0"};

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& env) {
  RunOptions options;
  options.cwd = cwd;
  options.stdin_null = true;
  options.env = env;
  return run(program, args, options);
}

// The described command line with the encoder's checksum line on (a test-only front end:
// only code turns it on).
RunResult run_crc_encoder(const std::vector<std::string>& args, const std::string& cwd,
                          const std::vector<std::string>& env = {}) {
  return run_program(VELDOR_CRC_ENCODER, args, cwd, env);
}

// The sections of a run data.1 to data.N, read and then removed.
std::vector<std::string> take_sections(const TempDir& dir) {
  std::vector<std::string> sections;
  for (int k = 1; dir.exists("data." + std::to_string(k)); ++k) {
    const std::string name = "data." + std::to_string(k);
    sections.push_back(dir.read(name));
    std::remove(dir.file(name).c_str());
  }
  return sections;
}

// The lines of a stored text, each with its line end.
std::vector<std::string> stored_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// The index in stored_lines of data line `k` (from 0) of a section file: the lines after
// the BEGIN cut line, the table block and the begin line.
size_t data_line_index(const std::vector<std::string>& lines, size_t k) {
  size_t i = 0;
  while (!lines[i].starts_with("BEGIN-")) ++i;
  ++i;
  if (lines[i].starts_with("table")) i += 3;
  if (lines[i].starts_with("begin ")) ++i;
  return i + k;
}

// The tables a run is written with: the uuencode table, the xxencode table, and a table
// of its own from TABLE.VDR (its block in every section).
struct Table {
  const char* what;
  std::vector<std::string> options;
  std::string chars;
};
const std::string kOwnTable = "zyxwvutsrqponmlkjihgfedcba9876543210ZYXWVUTSRQPONMLKJIHGFEDCBA+/";
const Table kTables[] = {
    {"uuencode", {}, uu},
    {"xxencode", {"-X"}, xx},
    {"own table", {"-R", "-T"}, kOwnTable},
};

// Writes the split run data.1, data.2, ... of `data` with `table` (620 data characters to
// a section: 10 lines); returns the sections.
std::vector<std::string> write_run(const TempDir& dir, const Table& table, const std::string& data,
                                   bool crc_line = false,
                                   const std::vector<std::string>& env = {}) {
  dir.write("data.bin", data);
  dir.write("TABLE.VDR", table.chars + "\r\n");
  std::vector<std::string> args = table.options;
  for (const char* a : {"-M", "-S620", "-Edata.bin"}) args.emplace_back(a);
  const RunResult r = crc_line ? run_crc_encoder(args, dir.path(), env)
                               : run_program(veldor_path(), args, dir.path(), env);
  EXPECT_TRUE(succeeded(r));
  std::remove(dir.file("data.bin").c_str());
  std::remove(dir.file("TABLE.VDR").c_str());
  return take_sections(dir);
}

// The merge of the run in `sections`, with the options of `table` that a decode takes.
RunResult merge(const TempDir& dir, const Table& table, const std::vector<std::string>& sections,
                const std::vector<std::string>& env = {}) {
  for (size_t k = 0; k < sections.size(); ++k)
    dir.write("data." + std::to_string(k + 1), sections[k]);
  std::vector<std::string> args = {"-M"};
  if (table.options == std::vector<std::string>{"-X"}) args.emplace_back("-X");
  args.emplace_back("-Ddata");
  return run_program(veldor_path(), args, dir.path(), env);
}

// ---- D49: sections counted by sections -------------------------------------------------

// A run of 5 sections of 2000 bytes (450 in each of the first four), saved in files in
// some order: joined in order they merge, out of order the merge stops at the first
// section out of its place, names the file that holds it and keeps the sections before.
// Each table, the table of its own with its block in every section.
TEST(JoinedSections, InAnyOrderOverOneFileOrSeveral) {
  const std::string data = random_bytes(2000, 21);
  using Build = std::vector<std::string> (*)(const std::vector<std::string>& s);
  struct Case {
    const char* what;
    Build files;          // data.1, data.2, ... from the sections s[0] to s[4]
    std::string message;  // what the output ends with; "" for a success
    size_t kept;
  };
  const std::string foreign1 = "\nSection file data.1 does not belong to this run!\n";
  const std::string foreign2 = "\nSection file data.2 does not belong to this run!\n";
  const Case cases[] = {
      {"in order in one file",
       [](const std::vector<std::string>& s) {
         return std::vector<std::string>{s[0] + s[1] + s[2] + s[3] + s[4]};
       },
       "", 2000},
      {"in order over two files",
       [](const std::vector<std::string>& s) {
         return std::vector<std::string>{s[0] + s[1], s[2] + s[3] + s[4]};
       },
       "", 2000},
      {"as they arrived, in one file",
       [](const std::vector<std::string>& s) {
         return std::vector<std::string>{s[0] + s[2] + s[1] + s[3] + s[4]};
       },
       foreign1, 450},
      {"shuffled inside the second file",
       [](const std::vector<std::string>& s) {
         return std::vector<std::string>{s[0] + s[1], s[3] + s[2] + s[4]};
       },
       foreign2, 900},
      {"the second file runs on out of order",
       [](const std::vector<std::string>& s) {
         return std::vector<std::string>{s[0], s[1] + s[3], s[2] + s[4]};
       },
       foreign2, 900},
      {"a section twice in one file",
       [](const std::vector<std::string>& s) {
         return std::vector<std::string>{s[0] + s[1] + s[1] + s[2] + s[3] + s[4]};
       },
       foreign1, 900},
      {"section 2 before section 1",
       [](const std::vector<std::string>& s) {
         return std::vector<std::string>{s[1] + s[0] + s[2] + s[3] + s[4]};
       },
       foreign1, 450},
      {"a section cut short before the next one",
       [](const std::vector<std::string>& s) {
         std::vector<std::string> two = stored_lines(s[1]);
         two.resize(data_line_index(two, 4));
         return std::vector<std::string>{s[0] + joined(two) + s[2] + s[3] + s[4]};
       },
       "\nSection file data.1 ends before its END cut line!\n", 450 + 4 * 45},
  };
  for (const Table& table : kTables) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(table.what) + ", " + c.what);
      TempDir dir;
      const std::vector<std::string> sections = write_run(dir, table, data);
      ASSERT_EQ(sections.size(), 5u);
      RunResult r = merge(dir, table, c.files(sections));
      EXPECT_TRUE(ended_with(r, c.message.empty() ? 0 : 1));
      EXPECT_TRUE(r.out.ends_with(c.message)) << r.out;
      EXPECT_TRUE(same_bytes(dir.read("data.bin"), data.substr(0, c.kept)));
    }
  }
}

// ---- D50: a damaged line inside a section ---------------------------------------------

// Changes data line 4 of section 2 (the fifth of ten): the merge fails at it with its
// number, and keeps the 630 bytes before it.
TEST(DamagedLine, InsideASectionFailsTheMergeAtIt) {
  const std::string data = random_bytes(2000, 22);
  using Damage = std::vector<std::string> (*)(std::vector<std::string> lines, size_t at);
  const struct {
    const char* what;
    Damage damage;
  } damages[] = {
      {"a character lost",
       [](std::vector<std::string> lines, size_t at) {
         lines[at].erase(20, 1);
         return lines;
       }},
      {"a character added",
       [](std::vector<std::string> lines, size_t at) {
         lines[at].insert(20, 1, lines[at][20]);
         return lines;
       }},
      {"wrapped in two",
       [](std::vector<std::string> lines, size_t at) {
         lines[at].insert(40, "\r\n");
         return lines;
       }},
      {"joined with the next",
       [](std::vector<std::string> lines, size_t at) {
         lines[at].erase(lines[at].size() - 2);
         return lines;
       }},
  };
  for (const Table& table : kTables) {
    for (const auto& d : damages) {
      SCOPED_TRACE(std::string(table.what) + ", " + d.what);
      TempDir dir;
      std::vector<std::string> sections = write_run(dir, table, data);
      ASSERT_EQ(sections.size(), 5u);
      const std::vector<std::string> lines = stored_lines(sections[1]);
      const size_t at = data_line_index(lines, 4);
      sections[1] = joined(d.damage(lines, at));
      const size_t number = stored_lines(sections[0]).size() + at + 1;
      RunResult r = merge(dir, table, sections);
      EXPECT_TRUE(ended_with(r, 1));
      EXPECT_TRUE(
          r.out.ends_with("\nFile corrupted!  Damaged data line " + std::to_string(number) + "\n"))
          << r.out;
      EXPECT_TRUE(same_bytes(dir.read("data.bin"), data.substr(0, 630)));
    }
  }
}

// A peer's file (GNU uuencode, no size header) merged as f.1, one character lost in its
// line 20: the merge fails there and keeps the 18 lines before it.
TEST(DamagedLine, InAPeersFile) {
  TempDir dir;
  const std::string data = random_bytes(4500, 23);
  dir.write("f.bin", data);
  RunOptions options;
  options.cwd = dir.path();
  options.stdin_null = true;
  RunResult enc = run("/usr/bin/uuencode", {"f.bin", "f.bin"}, options);
  ASSERT_TRUE(succeeded(enc));
  std::remove(dir.file("f.bin").c_str());
  std::vector<std::string> lines = stored_lines(enc.out);
  dir.write("f.1", enc.out);
  EXPECT_TRUE(succeeded(run_veldor({"-M", "-Df"}, dir.path())));
  EXPECT_TRUE(same_bytes(dir.read("f.bin"), data));
  std::remove(dir.file("f.bin").c_str());
  lines[19].erase(7, 1);
  dir.write("f.1", joined(lines));
  RunResult r = run_veldor({"-M", "-Df"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(r.out.ends_with("\nFile corrupted!  Damaged data line 20\n")) << r.out;
  EXPECT_TRUE(same_bytes(dir.read("f.bin"), data.substr(0, 18 * 45)));
}

// Mail text inside a section is passed over as before: a line holding characters outside
// the table, an empty line, blanks, a short one; and with the uuencode table a line of
// capitals shorter than half a data line.
TEST(DamagedLine, MailTextInsideASectionStillPasses) {
  const std::string data = random_bytes(2000, 24);
  const std::string texts[] = {"Sent from my phone, please excuse typos.", "", "   \t", "-- ",
                               "THANKS, BOB"};
  for (const Table& table : kTables) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(table.what) + ": \"" + text + "\"");
      TempDir dir;
      std::vector<std::string> sections = write_run(dir, table, data);
      ASSERT_EQ(sections.size(), 5u);
      std::vector<std::string> lines = stored_lines(sections[2]);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(data_line_index(lines, 5)),
                   text + "\r\n");
      sections[2] = joined(lines);
      RunResult r = merge(dir, table, sections);
      EXPECT_TRUE(succeeded(r));
      EXPECT_TRUE(same_bytes(dir.read("data.bin"), data));
    }
  }
}

// The first and the last data line of a section stand next to no other of their section
// on one side: a damaged one is passed over, and the size header catches the loss; a run
// without its size header (a peer's, or one whose header was cut off) has the checksum
// line to catch it.
TEST(DamagedLine, FirstOrLastOfASectionCaughtBySizeOrChecksum) {
  const std::string data = random_bytes(2000, 25);
  const std::string size_mismatch = "\nDecoded 1955 bytes, but the size header says 2000!\n";
  struct Case {
    const char* what;
    size_t section;  // from 0
    size_t line;     // data line of it, from 0
    bool crc_line;
    bool size_header;
    std::string message;
    std::string kept;
  };
  const Case cases[] = {
      {"first line, size header", 2, 0, false, true, size_mismatch,
       data.substr(0, 900) + data.substr(945)},
      {"last line, size header", 1, 9, false, true, size_mismatch,
       data.substr(0, 855) + data.substr(900)},
      {"first line, checksum", 2, 0, true, false, kCrcMismatch,
       data.substr(0, 900) + data.substr(945)},
      {"last line, checksum", 1, 9, true, false, kCrcMismatch,
       data.substr(0, 855) + data.substr(900)},
      {"last line, both: the size header speaks", 1, 9, true, true, size_mismatch,
       data.substr(0, 855) + data.substr(900)},
  };
  for (const Table& table : kTables) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(table.what) + ", " + c.what);
      TempDir dir;
      std::vector<std::string> sections = write_run(dir, table, data, c.crc_line);
      ASSERT_EQ(sections.size(), 5u);
      std::vector<std::string> lines = stored_lines(sections[c.section]);
      lines[data_line_index(lines, c.line)].erase(11, 1);
      sections[c.section] = joined(lines);
      if (!c.size_header) {
        std::vector<std::string> first = stored_lines(sections[0]);
        first.erase(first.begin(), first.begin() + 3);
        sections[0] = joined(first);
      }
      RunResult r = merge(dir, table, sections);
      EXPECT_TRUE(ended_with(r, 1));
      EXPECT_TRUE(r.out.ends_with(c.message)) << r.out;
      EXPECT_TRUE(same_bytes(dir.read("data.bin"), c.kept));
    }
  }
}

// ---- D51: the checksum line ------------------------------------------------------------

// The checksum line stands right after the end line, with the name as the size header
// has it and the CRC-32 of the input: "123456789" has the published check value cbf43926.
// The described form's encode writes the same file without it.
TEST(ChecksumLine, WrittenAfterTheEndLineOnlyThroughTheSetting) {
  TempDir dir;
  dir.write("check.txt", "123456789");
  ASSERT_TRUE(succeeded(run_veldor({"-Echeck.txt"}, dir.path())));
  const std::string plain = dir.read("check.uue");
  std::remove(dir.file("check.uue").c_str());
  ASSERT_TRUE(succeeded(run_crc_encoder({"-Echeck.txt"}, dir.path())));
  const std::string with_crc = dir.read("check.uue");
  const std::string line = "   check.txt:  decoded crc32: cbf43926\r\n";
  EXPECT_TRUE(contains(with_crc, "\r\nend\r\n" + line + "END---")) << with_crc;
  std::string without = with_crc;
  without.erase(without.find(line), line.size());
  EXPECT_EQ(without, plain);
  EXPECT_FALSE(contains(plain, "crc32"));
  std::remove(dir.file("check.txt").c_str());
  EXPECT_TRUE(succeeded(run_veldor({"-Dcheck"}, dir.path())));
  EXPECT_EQ(dir.read("check.txt"), "123456789");
}

// Damage that keeps a line's length and its byte count, which nothing else sees: a dot
// doubled by a mail relay (merged or not) and quoted-printable left undecoded (not
// merged, where every line is data). The decode fails and keeps its output.
TEST(ChecksumLine, CatchesDamageThatKeepsTheSize) {
  struct Case {
    const char* what;
    std::string data;
    bool merging;
    std::string (*damage)(const std::string& text);
  };
  auto undo_dot = [](const std::string& text) {
    std::string s;
    for (const std::string& line : stored_lines(text)) s += line[0] == '.' ? "." + line : line;
    return s;
  };
  auto quoted_printable = [](const std::string& text) {
    std::string s;
    for (const char c : text) s += c == '=' ? std::string("=3D") : std::string(1, c);
    return s;
  };
  const Case cases[] = {
      {"a doubled dot", "Hello, world!\n", false, undo_dot},
      {"a doubled dot, merged", "Hello, world!\n", true, undo_dot},
      {"quoted-printable", random_bytes(3000, 26), false, quoted_printable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("m.txt", c.data);
    ASSERT_TRUE(succeeded(run_crc_encoder({c.merging ? "-M" : "-C15", "-Em.txt"}, dir.path())));
    std::remove(dir.file("m.txt").c_str());
    const std::string name = c.merging ? "m.1" : "m.uue";
    const std::string text = dir.read(name);
    const std::string damaged = c.damage(text);
    ASSERT_NE(damaged, text) << "the case tests nothing";
    dir.write(name, damaged);
    RunResult r = run_veldor({c.merging ? "-M" : "-C15", "-Dm"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(r.out.ends_with(kCrcMismatch)) << r.out;
    const std::string out = dir.read("m.txt");
    EXPECT_EQ(out.size(), c.data.size());
    EXPECT_NE(out, c.data);
  }
}

// What counts as the checksum line: the line right after the end line whose text, trailing
// blanks removed, ends in ":  decoded crc32: " and 8 hexadecimal digits (either case).
// Decoded here: "123456789", whose CRC-32 is cbf43926.
TEST(ChecksumLine, TheLineRightAfterTheEndLine) {
  struct Case {
    std::string after_end;  // what follows the end line, before the END cut line
    bool fails;
  };
  const Case cases[] = {
      {"   check.txt:  decoded crc32: cbf43926\r\n", false},
      {"   check.txt:  decoded crc32: cbf43927\r\n", true},
      {"x:  decoded crc32: CBF43926 \t \r\n", false},
      {"   check.txt:  decoded crc32: 0bf43926" + std::string(300, ' ') + "\r\n", true},
      {std::string(300, 'n') + ":  decoded crc32: 0bf43926\r\n", true},
      {"   check.txt:  decoded crc32: bf43926\r\n", false},
      {"   check.txt:  decoded crc32: 0cbf43927\r\n", false},
      {"   check.txt:  decoded crc32 cbf43927\r\n", false},
      {"\r\n   check.txt:  decoded crc32: cbf43927\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_end);
    TempDir dir;
    dir.write("check.txt", "123456789");
    ASSERT_TRUE(succeeded(run_veldor({"-Echeck.txt"}, dir.path())));
    std::remove(dir.file("check.txt").c_str());
    std::string text = dir.read("check.uue");
    const size_t at = text.find("\r\nend\r\n");
    ASSERT_NE(at, std::string::npos);
    dir.write("check.uue", text.insert(at + 7, c.after_end));
    RunResult r = run_veldor({"-Dcheck"}, dir.path());
    EXPECT_TRUE(ended_with(r, c.fails ? 1 : 0));
    EXPECT_EQ(r.out.ends_with(kCrcMismatch), c.fails) << r.out;
    EXPECT_EQ(dir.read("check.txt"), "123456789");
  }
}

// Undamaged files with a checksum line decode as ever: split runs of each table, written
// and merged on one thread and on the threaded paths (the checksum summed on the writer
// thread), one section file, and mail after the run: the checksum line counts only right
// after the end line.
TEST(ChecksumLine, UndamagedFilesStillPass) {
  for (const Table& table : kTables) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{2000}, size_t{60000}}) {
      for (bool threads : {false, true}) {
        SCOPED_TRACE(std::string(table.what) + ", " + std::to_string(size) +
                     (threads ? ", threads" : ""));
        TempDir dir;
        const std::string data = random_bytes(size, static_cast<unsigned>(size) + 27);
        const std::vector<std::string> env = threads ? kAllThreads : std::vector<std::string>{};
        std::vector<std::string> sections = write_run(dir, table, data, true, env);
        ASSERT_FALSE(sections.empty());
        ASSERT_TRUE(contains(sections.back(), "\r\nend\r\n    data.bin:  decoded crc32: "));
        sections.back() += "\r\n-- \r\nsent with mail:  decoded crc32: 00000000\r\n";
        RunResult r = merge(dir, table, sections, env);
        EXPECT_TRUE(succeeded(r));
        EXPECT_TRUE(same_bytes(dir.read("data.bin"), data));
      }
    }
  }
  for (bool threads : {false, true}) {
    TempDir dir;
    const std::string data = random_bytes(300000, 28);
    dir.write("one.bin", data);
    const std::vector<std::string> env = threads ? kAllThreads : std::vector<std::string>{};
    ASSERT_TRUE(succeeded(run_crc_encoder({"-Eone.bin"}, dir.path(), env)));
    std::remove(dir.file("one.bin").c_str());
    EXPECT_TRUE(succeeded(run_program(veldor_path(), {"-Done"}, dir.path(), env)));
    EXPECT_TRUE(same_bytes(dir.read("one.bin"), data));
  }
}

// Mail text after a run, longer than the look at a file's end for a checksum line: the
// output is then read back for its checksum once written.
std::string long_mail_text() {
  std::string text = "\r\n-- \r\n";
  while (text.size() <= veldor::Stream::tail_size)
    text += "A long signature under the message, line after line.\r\n";
  return text;
}

// An output of several megabytes: its CRC-32 summed beside the decoding where the file's
// end shows the checksum line, each buffer of the writer thread on a job while the thread
// writes it (on one processor, and without that thread, on the decoding thread); read back
// in pieces once written where long mail text follows the run, on jobs or on one
// processor here. A changed byte in its middle is caught each way.
TEST(ChecksumLine, LargeOutputsSummedBesideTheDecoding) {
  const std::string data = random_bytes((5 << 20) + 12345, 40);
  TempDir dir;
  dir.write("big.bin", data);
  ASSERT_TRUE(succeeded(run_crc_encoder({"-Ebig.bin"}, dir.path())));
  std::remove(dir.file("big.bin").c_str());
  const std::string good = dir.read("big.uue");
  std::string damaged = good;
  size_t line = damaged.find("\r\nM", damaged.size() / 2) + 3;  // a data line's first cell
  damaged[line] = damaged[line] == '!' ? '"' : '!';
  const std::string taskset = "/usr/bin/taskset";
  const bool have_taskset = std::filesystem::exists(taskset);
  struct Way {
    const char* what;
    std::vector<std::string> env;
    bool one_processor;
    bool read_back;
  };
  const Way ways[] = {
      {"writer thread", {"VELDOR_WRITE_BEHIND_MIN=0"}, false, false},
      {"no writer thread", {}, false, false},
      {"one processor", {"VELDOR_WRITE_BEHIND_MIN=0"}, true, false},
      {"read back", {}, false, true},
      {"read back, one processor", {}, true, true},
  };
  for (const Way& way : ways) {
    if (way.one_processor && !have_taskset) continue;
    for (bool damage : {false, true}) {
      SCOPED_TRACE(std::string(way.what) + (damage ? ", damaged" : ""));
      dir.write("big.uue", (damage ? damaged : good) + (way.read_back ? long_mail_text() : ""));
      std::vector<std::string> args = {"-O", "-Dbig"};
      RunResult r = way.one_processor
                        ? run_program(taskset, {"-c", "0", veldor_path(), args[0], args[1]},
                                      dir.path(), way.env)
                        : run_program(veldor_path(), args, dir.path(), way.env);
      EXPECT_TRUE(ended_with(r, damage ? 1 : 0));
      EXPECT_EQ(r.out.ends_with(kCrcMismatch), damage) << r.out.substr(r.out.size() - 200);
      EXPECT_EQ(dir.read("big.bin").size(), data.size());
      if (!damage) {
        EXPECT_TRUE(same_bytes(dir.read("big.bin"), data));
      }
    }
  }
}

// The output read back for its checksum: a read that fails there is a failed read of the
// output, reported as the decoder reports one (exit status 1, the output kept), never a
// pass; the first read, and a later one, on a job of the pool where there are several.
TEST(ChecksumLine, AFailedReadBackIsAReadError) {
  const std::string data = random_bytes((5 << 20) + 777, 41);
  TempDir dir;
  dir.write("big.bin", data);
  ASSERT_TRUE(succeeded(run_crc_encoder({"-Ebig.bin"}, dir.path())));
  std::remove(dir.file("big.bin").c_str());
  dir.write("big.uue", dir.read("big.uue") + long_mail_text());
  const std::string log = dir.file("reads.log");
  for (const char* fault_at : {"1", "9"}) {
    SCOPED_TRACE(std::string("read ") + fault_at);
    std::vector<std::string> env = shim_environment(VELDOR_READ_FAULT_SHIM);
    for (const std::string& setting :
         {std::string("READ_FAULT_FILE=big.bin"), "READ_FAULT_AT=" + std::string(fault_at),
          "READ_FAULT_LOG=" + log})
      env.push_back(setting);
    RunResult r = run_program(veldor_path(), {"-O", "-Dbig"}, dir.path(), env);
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(r.out.ends_with("Error reading input file big.bin\n"))
        << r.out.substr(r.out.size() - 200);
    EXPECT_TRUE(contains(dir.read("reads.log"), "failed " + dir.file("big.bin")))
        << dir.read("reads.log");
    EXPECT_TRUE(same_bytes(dir.read("big.bin"), data));
  }
}

// An output that cannot be read back is summed as it goes out, and its checksum line
// checked: standard output into a pipe (the long form), and a named pipe that the begin
// line names, written by a merge (-M); also with a long mail text after the run, where the
// end of the last section file shows no checksum line beforehand.
TEST(ChecksumLine, OutputsIntoPipesAreChecked) {
  const std::string data = random_bytes(300000, 42);
  TempDir dir;
  dir.write("data.bin", data);
  ASSERT_TRUE(succeeded(run_crc_encoder({"-M", "-Edata.bin"}, dir.path())));
  std::remove(dir.file("data.bin").c_str());
  const std::vector<std::string> good = take_sections(dir);
  ASSERT_GE(good.size(), 3U);
  std::vector<std::string> damaged = good;
  std::string& middle = damaged[damaged.size() / 2];
  size_t line = middle.find("\r\nM", middle.size() / 2) + 3;  // a data line's first cell
  middle[line] = middle[line] == '!' ? '"' : '!';
  ASSERT_EQ(mkfifo(dir.file("data.bin").c_str(), 0600), 0);
  // The reader is there before the merge opens the pipe (the shell's own end, opened once
  // cat's is, held until the merge is done).
  const std::string merge_into_fifo = "cat data.bin > got.bin & exec 3>data.bin; " + veldor_path() +
                                      " -O -M -Ddata; rc=$?; exec 3>&-; wait; exit $rc";
  std::vector<std::string> long_form = {"--decode", "--output=-"};
  for (size_t k = 1; k <= good.size(); ++k) long_form.push_back("data." + std::to_string(k));
  for (bool fifo : {false, true}) {
    for (bool damage : {false, true}) {
      for (bool mail : {false, true}) {
        SCOPED_TRACE(std::string(fifo ? "named pipe" : "standard output") +
                     (damage ? ", damaged" : "") + (mail ? ", mail after" : ""));
        std::vector<std::string> sections = damage ? damaged : good;
        if (mail) sections.back() += long_mail_text();
        for (size_t k = 0; k < sections.size(); ++k)
          dir.write("data." + std::to_string(k + 1), sections[k]);
        RunResult r = fifo ? run_program("/bin/sh", {"-c", merge_into_fifo}, dir.path(), {})
                           : run_program(veldor_path(), long_form, dir.path(), {});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, damage ? 1 : 0) << r.err;
        const std::string& said = fifo ? r.out : r.err;
        EXPECT_EQ(contains(said, "Decoded bytes do not match the crc32"), damage) << said;
        const std::string out = fifo ? dir.read("got.bin") : r.out;
        EXPECT_EQ(out.size(), data.size());
        if (!damage) {
          EXPECT_TRUE(same_bytes(out, data));
        }
      }
    }
  }
}

// ---- D41: names with blanks ------------------------------------------------------------

// Names with blanks and UTF-8 come back whole, one section file or a split run (whose
// section lines carry the name field with its blanks); also names that make the size
// header and the section line begin like a begin line, and the begin line end like a
// section line.
TEST(NamesWithBlanks, RoundTripInTheDescribedForm) {
  const std::string data = random_bytes(3000, 29);
  for (const std::string name :
       {"my photo.jpg", "F\xc3\xb6to \xe2\x82\xac 1.jpg", "two  blanks.txt",
        "begin 644 photo of the day.jpg", "notes  VELDOR ver 2.0 by TORVASK"}) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(name + (split ? ", split" : ""));
      TempDir dir;
      dir.write(name, data);
      std::vector<std::string> args = {"-S620", "-E" + name};
      if (split) args.insert(args.begin(), "-M");
      ASSERT_TRUE(succeeded(run_veldor(args, dir.path())));
      std::remove(dir.file(name).c_str());
      const std::string stem = name.substr(0, name.find('.'));
      RunResult r = run_veldor({split ? "-M" : "-S620", "-D" + stem}, dir.path());
      EXPECT_TRUE(succeeded(r));
      EXPECT_TRUE(contains(r.out, "    uudecoded output file will be named " + name + "\n"));
      EXPECT_TRUE(same_bytes(dir.read(name), data));
    }
  }
}

// The begin line's name is the rest of the line after the mode and the blanks that follow
// it, trailing blanks removed, gathered across the pieces of a long line, and judged
// whole: no name is no begin line, a directory part is dropped, a tab inside refuses it.
TEST(NamesWithBlanks, TheBeginLinesName) {
  const std::string data = random_bytes(100, 30);
  const std::string long_name = std::string(120, 'a') + " " + std::string(129, 'b') + ".txt";
  struct Case {
    std::string begin_line;
    std::string name;     // the output's name; "" when none is written
    std::string message;  // what the output ends with when it fails
  };
  const Case cases[] = {
      {"begin 644 my file.txt  \t ", "my file.txt", ""},
      {"begin 644x foo bar", "x foo bar", ""},
      {"begin 644 \t two  blanks", "two  blanks", ""},
      {"begin 644 dir/sub dir/my file", "my file", ""},
      {"begin 644 " + long_name + "   ", long_name, ""},
      {"begin 644 a\tb", "", "Invalid file name in begin line!\n"},
      {"begin 644 dir name/ ", "", "Invalid file name in begin line!\n"},
      {"begin 644 \t  ", "", "Unable to find begin line!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begin_line);
    TempDir dir;
    dir.write("in.uue", c.begin_line + "\r\n" + crlf(data_body(data)));
    RunResult r = run_veldor({"-Din"}, dir.path());
    EXPECT_TRUE(ended_with(r, c.name.empty() ? 1 : 0));
    if (c.name.empty()) {
      EXPECT_TRUE(r.out.ends_with(c.message)) << r.out;
      EXPECT_EQ(entries(dir.path()), std::set<std::string>{"in.uue"});
    } else {
      EXPECT_TRUE(same_bytes(dir.read(c.name), data));
    }
  }
}

// ---- D52: long names that begin "table" ------------------------------------------------

// The size header, the section line and the checksum line begin with the name; of a name
// that begins "table" and makes them longer than one read, none is a table block's header.
// Every length from 205 to 255 characters, one section file and a split run.
TEST(TableNames, LongNamesRoundTrip) {
  const std::string data = random_bytes(1000, 31);
  for (size_t length = 205; length <= 255; ++length) {
    const std::string name = "table" + std::string(length - 9, 'x') + ".pdf";
    const std::string stem = name.substr(0, name.find('.'));
    for (bool split : {false, true}) {
      for (bool crc_line : {false, true}) {
        SCOPED_TRACE(std::to_string(length) + (split ? ", split" : "") +
                     (crc_line ? ", checksum line" : ""));
        TempDir dir;
        dir.write(name, data);
        std::vector<std::string> args = {split ? "-M" : "-C15", "-S620", "-E" + name};
        ASSERT_TRUE(
            succeeded(crc_line ? run_crc_encoder(args, dir.path()) : run_veldor(args, dir.path())));
        std::remove(dir.file(name).c_str());
        EXPECT_TRUE(succeeded(run_veldor({split ? "-M" : "-C15", "-D" + stem}, dir.path())));
        EXPECT_TRUE(same_bytes(dir.read(name), data));
      }
    }
  }
}

}  // namespace
