// Merges with their section files measured and read ahead on worker threads and their
// output written by the writer thread, forced onto small runs (VELDOR_READ_AHEAD_MIN=0,
// VELDOR_WRITE_BEHIND_MIN=0): such a merge prints the same bytes, leaves the same files
// and ends with the same status as the one-thread merge, for clean runs and for runs that
// lack a section, hold one that is damaged or no file, or whose read of a section fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

constexpr const char* kNever = "9223372036854775807";

// The files of a directory by name; what is no regular file (a directory, a FIFO, a link)
// stands with a note in place of its bytes.
Files entries_in(const std::string& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_symlink() || !entry.is_regular_file() ? "(no regular file)"
                                                                 : read_file(entry.path().string());
  }
  return files;
}

// One merge of `inputs` in a fresh directory, on threads or on one, with the read-fault
// shim loaded and `faults` (NAME=VALUE) in the environment; `prepare` may change the
// directory first.
template <typename Prepare>
Outcome run_with(const Files& inputs, const std::vector<std::string>& args, bool threads,
                 const std::vector<std::string>& faults, Prepare prepare) {
  TempDir dir;
  for (const auto& [name, bytes] : inputs) dir.write(name, bytes);
  prepare(dir);
  std::vector<std::string> full = shim_environment(VELDOR_READ_FAULT_SHIM);
  full.push_back(std::string("VELDOR_READ_AHEAD_MIN=") + (threads ? "0" : kNever));
  full.push_back(std::string("VELDOR_WRITE_BEHIND_MIN=") + (threads ? "0" : kNever));
  full.insert(full.end(), faults.begin(), faults.end());
  RunResult result = run_veldor_through("/usr/bin/env", full, args, dir.path());
  return {result, entries_in(dir.path())};
}

// Merges on threads and on one thread and compares everything a user can see; returns the
// one-thread run.
template <typename Prepare>
Outcome expect_same_merges(const Files& inputs, const std::vector<std::string>& faults,
                           Prepare prepare) {
  const std::vector<std::string> args = {"-M", "-Ddata"};
  const Outcome plain = run_with(inputs, args, false, faults, prepare);
  const Outcome threaded = run_with(inputs, args, true, faults, prepare);
  EXPECT_FALSE(plain.run.timed_out);
  expect_same_outcome(threaded, plain);
  return plain;
}

Outcome expect_same_merges(const Files& inputs, const std::vector<std::string>& faults = {}) {
  return expect_same_merges(inputs, faults, [](TempDir&) {});
}

// The section files of a split run of `size` random bytes with `options`.
Files split_run(size_t size, const std::vector<std::string>& options) {
  TempDir dir;
  dir.write("data.bin", random_bytes(size, 21));
  std::vector<std::string> args = {"-M"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("-Edata.bin");
  RunOptions run_options;
  run_options.cwd = dir.path();
  run_options.stdin_null = true;
  EXPECT_TRUE(succeeded(run(veldor_path(), args, run_options)));
  Files files = files_in(dir.path());
  files.erase("data.bin");
  return files;
}

// 400 sections, more than the first files measured one by one; and sections larger than
// a read, whose later reads the reader makes itself.
// Made when a test first asks, not at start-up: listing the tests runs no program.
const Files& small_run() {
  static const Files files = split_run(400 * 900, {"-S1200"});
  return files;
}
const Files& large_run() {
  static const Files files = split_run(1200 * 1024, {"-S500000"});
  return files;
}

TEST(ReadAhead, CleanRunsAreTheSame) {
  for (const Files* run : {&small_run(), &large_run()}) {
    EXPECT_EQ(expect_same_merges(*run).run.exit_code, 0);
  }
  // Runs of one and two sections.
  EXPECT_EQ(expect_same_merges({{"data.1", small_run().at("data.1")}}).run.exit_code, 1);
  const Files two = split_run(1500, {"-S1200"});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(expect_same_merges(two).run.exit_code, 0);
}

// A run that ends early: a section missing in the middle, one that is a directory, a
// FIFO or a link to nothing; and sections past the end of the run that are never read.
TEST(ReadAhead, RunsThatEndEarlyAreTheSame) {
  struct Case {
    const char* what;
    void (*prepare)(TempDir&);
  };
  const Case cases[] = {
      {"data.70 missing", [](TempDir& d) { std::remove(d.file("data.70").c_str()); }},
      {"data.3 missing", [](TempDir& d) { std::remove(d.file("data.3").c_str()); }},
      {"data.200 a directory",
       [](TempDir& d) {
         std::remove(d.file("data.200").c_str());
         mkdir(d.file("data.200").c_str(), 0755);
       }},
      {"data.130 a FIFO",
       [](TempDir& d) {
         std::remove(d.file("data.130").c_str());
         mkfifo(d.file("data.130").c_str(), 0644);
       }},
      {"data.90 a dangling link",
       [](TempDir& d) {
         std::remove(d.file("data.90").c_str());
         EXPECT_EQ(symlink("nowhere", d.file("data.90").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expect_same_merges(small_run(), {}, c.prepare).run.exit_code, 1);
  }
}

// Damaged sections: cut short, doubled, from another run, a line that does not decode.
TEST(ReadAhead, DamagedRunsAreTheSame) {
  const Files other = split_run(400 * 900, {"-S1300"});
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
  };
  const std::string& s150 = small_run().at("data.150");
  std::string bad_line = s150;
  bad_line[bad_line.find("\r\nM", bad_line.size() / 2) + 5] = '\x7f';
  const Case cases[] = {
      {"data.150 cut short", "data.150", s150.substr(0, s150.size() / 2)},
      {"data.151 a copy of data.150", "data.151", s150},
      {"data.300 from another run", "data.300", other.at("data.300")},
      {"a line of data.150 that does not decode", "data.150", bad_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files run = small_run();
    run[c.name] = c.bytes;
    EXPECT_EQ(expect_same_merges(run).run.exit_code, 1);
  }
}

// A read of one section file fails: its first read, the one that would find its end (made
// ahead with the first), or a later one of a large section.
TEST(ReadAhead, AFailedReadIsTheSame) {
  struct Case {
    const Files* run;
    const char* file;
    const char* call;
  };
  for (const Case& c : {Case{&small_run(), "data.1", "1"}, Case{&small_run(), "data.2", "1"},
                        Case{&small_run(), "data.250", "1"}, Case{&small_run(), "data.2", "2"},
                        Case{&small_run(), "data.250", "2"}, Case{&large_run(), "data.2", "1"},
                        Case{&large_run(), "data.2", "2"}, Case{&large_run(), "data.3", "2"}}) {
    SCOPED_TRACE(std::string(c.file) + ", read " + c.call);
    const Outcome plain = expect_same_merges(
        *c.run, {std::string("READ_FAULT_FILE=") + c.file, std::string("READ_FAULT_AT=") + c.call});
    EXPECT_EQ(plain.run.exit_code, 1);
  }
}

}  // namespace
