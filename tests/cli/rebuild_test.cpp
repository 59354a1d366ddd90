// The decode of a run sent with recovery sections: lost sections (missing, cut short,
// damaged, changed) rebuilt from the recovery slices, the failures when they cannot be,
// sets that belong to another file left unused, and --list's counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

constexpr size_t input_size = 20000;

void drop(const TempDir& dir, const std::string& name) { std::filesystem::remove(dir.file(name)); }

// A run of f.bin encoded with --recovery=30 in a directory of its own: its data sections
// f.1 ... f.N, recovery sections f.r1 ... and index f.p1 ...
struct Encoded {
  TempDir dir;
  std::string data;
  size_t sections = 0;  // N
  size_t recovery = 0;  // R

  explicit Encoded(std::vector<std::string> options, unsigned seed = 5,
                   const std::string& table = "") {
    data = random_bytes(input_size, seed);
    dir.write("f.bin", data);
    if (!table.empty()) dir.write("TABLE.VDR", table);
    options.insert(options.begin(), {"--encode", "--size=3K", "--recovery=30"});
    options.push_back("f.bin");
    EXPECT_TRUE(succeeded(run_veldor(options, dir.path())));
    drop(dir, "f.bin");
    drop(dir, "TABLE.VDR");
    while (dir.exists("f." + std::to_string(sections + 1))) ++sections;
    while (dir.exists("f.r" + std::to_string(recovery + 1))) ++recovery;
    EXPECT_GE(recovery, 3u);
  }
  std::string name(size_t n) const { return "f." + std::to_string(n); }
  // Every file of the run, data sections first.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& [file, bytes] : files_in(dir.path())) names.push_back(file);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A data line in the middle of section file `file`, its place in the text.
size_t middle_line(const std::string& file) {
  const size_t cut = file.find("BEGIN---");
  size_t at = cut;
  for (int i = 0; i < 12; ++i) at = file.find('\n', at) + 1;
  return at;
}

void delete_character(TempDir& dir, const std::string& name) {
  std::string file = dir.read(name);
  file.erase(middle_line(file) + 5, 1);
  dir.write(name, file);
}

// The same length: one cell's character changed, so the line still decodes.
void change_character(TempDir& dir, const std::string& name) {
  std::string file = dir.read(name);
  char& c = file[middle_line(file) + 5];
  c = c == '!' ? '"' : '!';
  dir.write(name, file);
}

void cut_short(TempDir& dir, const std::string& name) {
  const std::string file = dir.read(name);
  dir.write(name, file.substr(0, file.size() / 2));
}

struct RebuildCase {
  const char* what;
  std::vector<std::string> options;
  // Takes away or damages files of the run; the rebuilt sections' numbers as the message
  // shows them, or the failure ("" when nothing is rebuilt).
  std::function<void(Encoded&)> damage;
  int status;
  std::string failure;  // standard error with "R" for the recovery sections, "P" for R + 1, "N" for
                        // the sections
};

std::string with_counts(std::string text, const Encoded& run) {
  text = std::regex_replace(text, std::regex("\\bR\\b"), std::to_string(run.recovery));
  text = std::regex_replace(text, std::regex("\\bN\\b"), std::to_string(run.sections));
  text = std::regex_replace(text, std::regex("\\bP\\b"), std::to_string(run.recovery + 1));
  return text;
}

// Decodes the files that are left, in shuffled order, in a directory of their own.
RunResult decode_left(const Encoded& run, TempDir& out) {
  std::vector<std::string> args = {"--decode"};
  std::vector<std::string> names = run.files();
  std::reverse(names.begin(), names.end());
  std::rotate(names.begin(), names.begin() + static_cast<long>(names.size() / 3), names.end());
  for (const std::string& name : names) args.push_back(run.dir.file(name));
  return run_veldor(args, out.path());
}

TEST(Rebuild, LostSectionsAreRebuiltOrNothingIsWritten) {
  const std::string last = "N";  // the last data section: the short one
  const RebuildCase cases[] = {
      {"first lost", {}, [](Encoded& r) { drop(r.dir, "f.1"); }, 0, ""},
      {"middle lost", {}, [](Encoded& r) { drop(r.dir, r.name(r.sections / 2)); }, 0, ""},
      {"last lost", {}, [](Encoded& r) { drop(r.dir, r.name(r.sections)); }, 0, ""},
      {"exactly R lost",
       {},
       [](Encoded& r) {
         for (size_t i = 0; i < r.recovery; ++i) drop(r.dir, r.name(1 + i * 2));
       },
       0,
       ""},
      {"R + 1 lost",
       {},
       [](Encoded& r) {
         for (size_t i = 1; i <= r.recovery + 1; ++i) drop(r.dir, r.name(i));
       },
       1,
       "veldor: f.bin: sections 1 to P missing (Y found, highest N); R recovery sections usable, 1 "
       "more needed\n"},
      {"a line lost inside a section",
       {},
       [](Encoded& r) { delete_character(r.dir, "f.2"); },
       0,
       ""},
      {"cut short", {}, [](Encoded& r) { cut_short(r.dir, "f.3"); }, 0, ""},
      {"same length changed, index there",
       {},
       [](Encoded& r) { change_character(r.dir, "f.2"); },
       0,
       ""},
      {"same length changed, index lost",
       {},
       [](Encoded& r) {
         change_character(r.dir, "f.2");
         drop(r.dir, "f.p1");
       },
       1,
       "veldor: ILINE: Decoded bytes do not match the crc32 of the section file!\n"},
      {"recovery sections and index lost too",
       {},
       [](Encoded& r) {
         drop(r.dir, "f.r1");
         drop(r.dir, "f.p1");
         drop(r.dir, "f.4");
         drop(r.dir, "f.5");
       },
       0,
       ""},
      {"damaged beyond the recovery sections",
       {},
       [](Encoded& r) {
         for (size_t i = 1; i <= r.recovery + 1; ++i) delete_character(r.dir, r.name(i));
       },
       1,
       "veldor: f.bin: sections 1 to P damaged; R recovery sections usable, 1 more needed\n"},
      {"xxencode table, first lost", {"--xx"}, [](Encoded& r) { drop(r.dir, "f.1"); }, 0, ""},
  };
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(c.what);
    Encoded run(c.options);
    c.damage(run);
    TempDir out;
    const RunResult result = decode_left(run, out);
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    if (c.status == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(same_bytes(out.read("f.bin"), run.data));
      EXPECT_EQ(entries(out.path()), std::set<std::string>{"f.bin"});
      continue;
    }
    std::string expected = with_counts(c.failure, run);
    if (contains(expected, "ILINE")) {
      // The decode's own failure stands (its output kept): the place is the last section's.
      EXPECT_TRUE(contains(result.err, "Decoded bytes do not match the crc32")) << result.err;
      EXPECT_TRUE(out.exists("f.bin"));
      continue;
    }
    expected = std::regex_replace(expected, std::regex("Y found"),
                                  std::to_string(run.sections - run.recovery - 1) + " found");
    EXPECT_EQ(result.err, expected);
    EXPECT_TRUE(entries(out.path()).empty()) << "a failed rebuild writes nothing";
  }
}

// A table of 64 characters of its own, on two lines, as TABLE.VDR holds it.
std::string own_table() {
  std::string chars;
  for (char c = '~'; chars.size() < 64; --c) chars += c;
  return chars.substr(0, 32) + "\n" + chars.substr(32, 32) + "\n";
}

// The table block stands in section 1: when it is lost, the recovery sections, written with
// the same table, give it.
TEST(Rebuild, ACustomTableComesFromTheRecoverySectionsWhenSection1IsLost) {
  Encoded run({"--table"}, 7, own_table());
  drop(run.dir, "f.1");
  drop(run.dir, "f.3");
  TempDir out;
  const RunResult result = decode_left(run, out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(same_bytes(out.read("f.bin"), run.data));
}

// Recovery sections of another file of the same name and size are never used: with their
// index the run is judged as if unprotected and the set decoded as ordinary files; without
// it the rebuild fails its MD5 check.
TEST(Rebuild, ASetOfOtherBytesUnderTheSameNameIsNotUsed) {
  for (const bool with_index : {true, false}) {
    SCOPED_TRACE(with_index ? "with its index" : "without its index");
    Encoded run({}, 5);
    const Encoded other({}, 6);
    for (const std::string& name : run.files()) {
      if (name.rfind("f.r", 0) == 0 || name.rfind("f.p", 0) == 0) drop(run.dir, name);
    }
    for (const std::string& name : other.files()) {
      if (name.rfind("f.r", 0) == 0 || (with_index && name.rfind("f.p", 0) == 0))
        run.dir.write(name, other.dir.read(name));
    }
    drop(run.dir, "f.3");
    TempDir out;
    const RunResult result = decode_left(run, out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, with_index ? "veldor: f.bin: sections 3 missing (" +
                                           std::to_string(run.sections - 1) + " found, highest " +
                                           std::to_string(run.sections) + ")\n"
                                     : "veldor: f.bin: the recovery sections cannot rebuild "
                                       "sections 3\n");
    EXPECT_FALSE(out.exists("f.bin"));
    // A set that its slice checksums show to be another file's is decoded as the files it is.
    EXPECT_EQ(out.exists("f.bin.par2"), with_index);
  }
  // Beside the run's own set, the other one does not stand in the way.
  Encoded run({}, 5);
  const Encoded other({}, 6);
  for (const std::string& name : other.files()) {
    if (name.rfind("f.r", 0) == 0 || name.rfind("f.p", 0) == 0)
      run.dir.write("o" + name, other.dir.read(name));
  }
  drop(run.dir, "f.3");
  TempDir out;
  const RunResult result = decode_left(run, out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(same_bytes(out.read("f.bin"), run.data));
}

// Lost slices larger than the memory setting are rebuilt a range at a time, into the output
// file, which is then read back for its check.
TEST(Rebuild, InRangesWhenTheLostSlicesExceedTheMemorySetting) {
  for (const char* memory : {"VELDOR_RECOVERY_MEMORY=1", "VELDOR_RECOVERY_MEMORY=5000"}) {
    SCOPED_TRACE(memory);
    Encoded encoded({});
    for (size_t i = 0; i < encoded.recovery; ++i) drop(encoded.dir, encoded.name(2 + i * 2));
    TempDir out;
    std::vector<std::string> args = {"--decode"};
    for (const std::string& name : encoded.files()) args.push_back(encoded.dir.file(name));
    RunOptions options;
    options.cwd = out.path();
    options.env = {memory};
    const RunResult result = run(veldor_path(), args, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(same_bytes(out.read("f.bin"), encoded.data));
  }
}

// To standard output, the rebuilt file is checked before any of it is written.
TEST(Rebuild, ToStandardOutput) {
  Encoded run({});
  drop(run.dir, "f.2");
  std::vector<std::string> args = {"--decode", "--output=-"};
  for (const std::string& name : run.files()) args.push_back(name);
  RunResult result = run_veldor(args, run.dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(same_bytes(result.out, run.data));
  for (size_t i = 3; i <= run.recovery + 2; ++i) drop(run.dir, run.name(i));
  args.resize(2);
  for (const std::string& name : run.files()) args.push_back(name);
  result = run_veldor(args, run.dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
}

// The parts as they come from a mailbox, shuffled, as many of them lost as there are
// recovery sections (the first among them); on a terminal the rebuild says what it did.
TEST(Rebuild, AShuffledMailboxWithRPartsLost) {
  Encoded run({});
  std::set<std::string> lost;
  std::string numbers;
  for (size_t i = 0; i < run.recovery; ++i) {
    lost.insert(run.name(1 + 2 * i));
    numbers += (i > 0 ? ", " : "") + std::to_string(1 + 2 * i);
  }
  std::string mailbox;
  std::vector<std::string> names = run.files();
  std::reverse(names.begin(), names.end());
  std::rotate(names.begin(), names.begin() + 3, names.end());
  for (const std::string& name : names) {
    if (lost.count(name) != 0) continue;
    mailbox += "From sender@example.org Sat Jan  2 10:00:00 2027\nSubject: " + name + "\n\n" +
               run.dir.read(name) + "\n";
  }
  TempDir out;
  out.write("inbox.mbox", mailbox);
  PtySession pty({"--decode", "inbox.mbox"}, out.path());
  EXPECT_EQ(pty.wait_exit(), 0);
  EXPECT_TRUE(contains(pty.text(), "f.bin: sections " + numbers + " rebuilt from " +
                                       std::to_string(run.recovery) + " recovery sections\n"))
      << pty.text();
  EXPECT_TRUE(same_bytes(out.read("f.bin"), run.data));
}

TEST(Rebuild, ListCountsTheRecoverySections) {
  Encoded run({});
  const auto list = [&] {
    std::vector<std::string> args = {"--decode", "--list"};
    for (const std::string& name : run.files()) args.push_back(name);
    return run_veldor(args, run.dir.path());
  };
  RunResult complete = list();
  EXPECT_EQ(complete.exit_code, 0);
  EXPECT_EQ(complete.out, with_counts("f.bin: complete, N sections, R recovery sections\n", run));
  drop(run.dir, "f.2");
  drop(run.dir, "f.4");
  RunResult rebuildable = list();
  EXPECT_EQ(rebuildable.exit_code, 0);
  EXPECT_EQ(rebuildable.out,
            with_counts("f.bin: 2 sections missing, rebuildable from R recovery sections\n", run));
  for (size_t i = 5; i <= run.recovery + 3; ++i) drop(run.dir, run.name(i));
  RunResult too_many = list();
  EXPECT_EQ(too_many.exit_code, 1);
  EXPECT_TRUE(std::regex_match(
      too_many.out, std::regex("f\\.bin: sections 2, 4 to [0-9]+ missing \\([0-9]+ found, "
                               "highest [0-9]+\\), [0-9]+ recovery sections\n")))
      << too_many.out;
  EXPECT_TRUE(list().err.empty());
}

}  // namespace
