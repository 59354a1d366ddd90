// The encode with --recovery: how the sections are cut to slices, how many data, recovery
// and index sections a run writes, that each fits --size, and its usage errors and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

const std::string try_help = "Try 'veldor --help' for more information.\n";

// The lines of a section file, CR LF ends removed.
std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < file.size()) {
    size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// What the split rule counts of a section file: its data lines (between the BEGIN cut line
// and the trailer, the table block and begin line apart) and their characters, each
// newline counted as one.
struct DataLines {
  int lines = 0;
  int64_t characters = 0;
};
DataLines data_lines(const std::string& file) {
  const std::vector<std::string> lines = lines_of(file);
  DataLines d;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("BEGIN---", 0) == 0) {
      inside = true;
    } else if (line.rfind("END---", 0) == 0) {
      break;
    } else if (!inside || line.rfind("begin 644 ", 0) == 0) {
      continue;
    } else if (line == "table") {
      i += 2;
    } else if (i + 1 < lines.size() && lines[i + 1] == "end") {
      break;  // the zero-count line of the trailer
    } else {
      ++d.lines;
      d.characters += static_cast<int64_t>(line.size()) + 1;
    }
  }
  return d;
}

// The files of the run of f.bin: data sections f.N, recovery sections f.rN, index f.pN.
struct RunFiles {
  std::vector<std::string> data, recovery, index;
};
RunFiles run_files(const TempDir& dir) {
  RunFiles r;
  const std::regex data("f\\.[0-9]+"), recovery("f\\.r[0-9]+"), index("f\\.p[0-9]+");
  for (const auto& [name, bytes] : files_in(dir.path())) {
    if (std::regex_match(name, data)) r.data.push_back(name);
    if (std::regex_match(name, recovery)) r.recovery.push_back(name);
    if (std::regex_match(name, index)) r.index.push_back(name);
  }
  return r;
}

// The slice size of a recovery set: from the main packet, the first of the PAR 2.0 file
// that the program decodes from a recovery section, or merges from the sections of an
// index run (copied under the names that the merge of the described form reads).
uint64_t slice_size_of(const TempDir& dir, const std::vector<std::string>& sections) {
  TempDir merge;
  for (size_t i = 0; i < sections.size(); ++i) {
    merge.write("i." + std::to_string(i + 1), dir.read(sections[i]));
  }
  EXPECT_TRUE(succeeded(run_veldor({"-M", "-Di.1"}, merge.path())));
  std::string par2;
  for (const auto& [name, bytes] : files_in(merge.path())) {
    if (name.rfind("i.", 0) != 0) par2 = bytes;
  }
  uint64_t size = 0;
  if (par2.size() >= 72 && par2.compare(0, 8, std::string("PAR2\0PKT", 8)) == 0)
    std::memcpy(&size, par2.data() + 64, 8);
  return size;
}

struct SliceCase {
  const char* what;
  std::vector<std::string> options;
  size_t input;
  int64_t size;     // the --size in force
  int lines;        // k: data lines of a full section (-1: no full section)
  uint64_t slice;   // S
  size_t data;      // data sections
  size_t recovery;  // R
  size_t index;     // index sections
};

TEST(Recovery, SlicesAndSectionsOfARun) {
  const SliceCase cases[] = {
      {"13 cells: k a multiple of 4, a short last slice",
       {"--cells=13", "--size=4000", "--recovery=10"},
       10000,
       4000,
       64,
       2496,
       5,
       1,
       1},
      {"14 cells: k a multiple of 2",
       {"--cells=14", "--size=4000", "--recovery=10"},
       10000,
       4000,
       60,
       2520,
       4,
       1,
       1},
      {"an exact multiple of S: a last section of the trailer alone, no slice",
       {"--size=4000", "--recovery=50"},
       4 * 2520,
       4000,
       56,
       2520,
       5,
       2,
       1},
      // The short last line fills its section (two of them would pass --size), so the
      // trailer stands in a section of its own.
      {"16 cells at the smallest size: one line a slice, the index in three sections",
       {"--cells=16", "--size=570", "--recovery=100"},
       1000,
       570,
       1,
       48,
       22,
       21,
       3},
      {"one slice: S the input rounded up to 4",
       {"--size=4000", "--recovery=1"},
       1001,
       4000,
       -1,
       1004,
       1,
       1,
       1},
      {"an empty input: neither recovery sections nor index",
       {"--size=4000", "--recovery=10"},
       0,
       4000,
       -1,
       0,
       1,
       0,
       0},
      {"the default size, with a table block in every file",
       {"--recovery=10", "--write-table"},
       50000,
       32767,
       520,
       23400,
       3,
       1,
       1},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("f.bin", random_bytes(c.input, 7));
    std::vector<std::string> args = {"--encode"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("f.bin");
    ASSERT_TRUE(succeeded(run_veldor(args, dir.path())));
    const RunFiles files = run_files(dir);
    EXPECT_EQ(files.data.size(), c.data);
    EXPECT_EQ(files.recovery.size(), c.recovery);
    EXPECT_EQ(files.index.size(), c.index);
    if (c.lines > 0) {
      EXPECT_EQ(data_lines(dir.read("f.1")).lines, c.lines);
    }
    if (c.recovery > 0) {
      EXPECT_EQ(slice_size_of(dir, {"f.r1"}), c.slice);
      EXPECT_EQ(slice_size_of(dir, {"f.r" + std::to_string(c.recovery)}), c.slice);
      EXPECT_EQ(slice_size_of(dir, files.index), c.slice);
    }
    // Every file of the run fits --size in data characters, and carries the table block
    // where the run does.
    const bool table = c.options.back() == "--write-table";
    for (const auto* group : {&files.data, &files.recovery, &files.index}) {
      for (const std::string& name : *group) {
        const std::string file = dir.read(name);
        EXPECT_LE(data_lines(file).characters, c.size) << name;
        EXPECT_EQ(contains(file, "\r\ntable\r\n"), table) << name;
      }
    }
  }
}

// The recovery and index sections carry the PAR 2.0 files' names, their numbers padded to
// the digits of R as PAR 2.0 clients name them, and the checksum line of every file the long
// form writes; their own names come from the run's.
TEST(Recovery, SectionsCarryTheParFileNames) {
  TempDir dir;
  dir.write("photo.jpg", random_bytes(3000, 3));
  ASSERT_TRUE(succeeded(run_veldor(
      {"--encode", "--cells=16", "--size=574", "--recovery=20", "--name=IMG 1.JPG", "photo.jpg"},
      dir.path())));
  // 63 slices of 48 bytes (and a last section of the trailer alone), 13 recovery sections.
  EXPECT_TRUE(dir.exists("IMG 1.64"));
  EXPECT_FALSE(dir.exists("IMG 1.65"));
  EXPECT_FALSE(dir.exists("IMG 1.r14"));
  const std::pair<const char*, const char*> named[] = {
      {"IMG 1.r1", "IMG 1.JPG.vol00+1.par2"},
      {"IMG 1.r13", "IMG 1.JPG.vol12+1.par2"},
      {"IMG 1.p1", "IMG 1.JPG.par2"},
  };
  for (const auto& [section, par2] : named) {
    const std::string file = dir.read(section);
    EXPECT_TRUE(contains(file, std::string("\r\nbegin 644 ") + par2 + "\r\n")) << section;
    EXPECT_EQ(file.rfind("\r\n" + std::string(par2), 0), 0U) << section;  // the size header
    if (section[7] == 'r') {
      EXPECT_TRUE(contains(file, std::string(par2) + ":  decoded crc32: ")) << section;
    }
  }
  // The index of 1,644 bytes in five sections of up to 8 lines, the last with the
  // checksum line.
  EXPECT_FALSE(dir.exists("IMG 1.p6"));
  EXPECT_FALSE(contains(dir.read("IMG 1.p4"), ":  decoded crc32: "));
  EXPECT_TRUE(contains(dir.read("IMG 1.p5"), "IMG 1.JPG.par2:  decoded crc32: "));
}

TEST(Recovery, UsageErrorsNameTheSmallestSizeThatFits) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--encode", "--recovery=0", "f.bin"}, "invalid recovery percent '0' (1 to 100)"},
      {{"--encode", "--recovery=101", "f.bin"}, "invalid recovery percent '101' (1 to 100)"},
      {{"--encode", "--recovery", "10%", "f.bin"}, "invalid recovery percent '10%' (1 to 100)"},
      {{"--decode", "--recovery=10", "f.uue"}, "option '--recovery' belongs to --encode"},
      {{"--encode", "--recovery=10", "--output=x", "f.bin"},
       "--output and --split do not go together"},
      {{"--encode", "--recovery=10", "--cells=16", "--size=569", "f.bin"},
       "a size of 569 with 16 cells leaves no room for a recovery section of 'f.bin' (the "
       "smallest --size that fits is 570)"},
      {{"--encode", "--recovery=10", "--cells=13", "--size=723", "f.bin"},
       "a size of 723 with 13 cells leaves no room for a recovery section of 'f.bin' (the "
       "smallest --size that fits is 724)"},
      // The longest name of the command line decides, and the size is in force by default.
      {{"--encode", "--recovery=10", "--cells=16", "--size=585", "f.bin", "sub/a-longer-name.bin"},
       "a size of 585 with 16 cells leaves no room for a recovery section of "
       "'a-longer-name.bin' (the smallest --size that fits is 586)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("f.bin", "abc");
    const RunResult r = run_veldor(c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.err, "veldor: " + c.message + "\n" + try_help);
    EXPECT_EQ(entries(dir.path()).size(), 1U) << c.message;
  }
  TempDir dir;
  dir.write("f.bin", "abc");
  EXPECT_TRUE(succeeded(
      run_veldor({"--encode", "--recovery=10", "--cells=16", "--size=570", "f.bin"}, dir.path())));
}

// An input of more than 32,768 slices fails before its first section, naming the size that
// would fit it; the other operands are still encoded.
TEST(Recovery, MoreThanTheMostSlicesFailsThatOperand) {
  TempDir dir;
  dir.write("f.bin", random_bytes(32769 * 48, 5));
  dir.write("g.bin", "abc");
  const RunResult r = run_veldor(
      {"--encode", "--recovery=10", "--cells=16", "--size=570", "f.bin", "g.bin"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "veldor: Input file f.bin makes 32769 slices, more than 32768: the smallest --size "
            "that fits it is 636\n");
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"f.bin", "g.1", "g.bin", "g.p1", "g.p2", "g.r1"}));
}

// Recovery sections and the index are outputs like the data sections: an existing one is
// refused without --overwrite, and the run fails.
TEST(Recovery, ExistingRecoverySectionIsRefused) {
  TempDir dir;
  dir.write("f.bin", random_bytes(5000, 9));
  dir.write("f.r1", "mine");
  const RunResult r = run_veldor({"--encode", "--size=4000", "--recovery=10", "f.bin"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "f.r1")) << r.err;
  EXPECT_EQ(dir.read("f.r1"), "mine");
  EXPECT_FALSE(dir.exists("f.p1"));
  EXPECT_TRUE(succeeded(run_veldor(
      {"--encode", "--size=4000", "--recovery=10", "--overwrite", "f.bin"}, dir.path())));
  EXPECT_NE(dir.read("f.r1"), "mine");
  EXPECT_TRUE(dir.exists("f.p1"));
}

// Reads of the input that fail: in the data sections, in the read beside them, or in the
// pass after them that checks the slices. The run fails and writes no recovery section and
// no index, whichever read it was (the first two read the input at the same time, so only
// their sum of reads is fixed: a read fault shim counts the reads of f.bin).
TEST(Recovery, AFailedReadOfTheInputWritesNothingOfTheRecovery) {
  TempDir dir;
  dir.write("f.bin", random_bytes(300000, 11));
  const std::string log = dir.file("reads.log");
  const auto run_faulted = [&](long at) {
    for (const auto& [name, bytes] : files_in(dir.path())) {
      if (name != "f.bin") std::filesystem::remove(dir.file(name));
    }
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_null = true;
    options.env = shim_environment(VELDOR_READ_FAULT_SHIM);
    options.env.push_back("READ_FAULT_AT=" + std::to_string(at));
    options.env.push_back("READ_FAULT_FILE=f.bin");
    options.env.push_back("READ_FAULT_LOG=" + log);
    return run(veldor_path(), {"--encode", "--size=4000", "--recovery=10", "f.bin"}, options);
  };
  ASSERT_TRUE(succeeded(run_faulted(0)));
  const std::string calls = read_file(log);
  const long reads = std::stol(calls.substr(calls.find("calls ") + 6));
  ASSERT_EQ(reads % 3, 0) << "the data sections, the read beside them and the check: " << reads;
  const long each = reads / 3;
  for (const long at : {1L, each, each + 1, 2 * each, 2 * each + 1, reads}) {
    SCOPED_TRACE("read " + std::to_string(at) + " of " + std::to_string(reads) + " fails");
    const RunResult r = run_faulted(at);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "veldor: Error reading input file f.bin")) << r.err;
    const RunFiles files = run_files(dir);
    EXPECT_TRUE(files.recovery.empty());
    EXPECT_TRUE(files.index.empty());
    if (at > 2 * each) {
      EXPECT_EQ(files.data.size(), 120U);  // every data section written
    }
  }
}

}  // namespace
