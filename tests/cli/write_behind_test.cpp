// The writer thread of large outputs, forced onto small ones (VELDOR_WRITE_BEHIND_MIN=0):
// a run with it prints the same bytes, leaves the same files and ends with the same
// status as a run without it, also when a write fails in the middle. The failure comes
// from a file-size limit, at a byte offset that is the same for both runs: with its signal
// ignored every write past the limit fails as on a full disk; with the signal's default
// action the run ends by that signal.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

// One run in a fresh directory holding `inputs`, with the writer thread for every output
// or for none, and the file size limited to `limit` bytes (0: no limit).
Outcome run_with(const Files& inputs, const std::vector<std::string>& args, bool behind, long limit,
                 bool signal_ignored = true) {
  TempDir dir;
  for (const auto& [name, bytes] : inputs) dir.write(name, bytes);
  const std::string trap = signal_ignored ? "trap '' XFSZ; " : "";
  std::vector<std::string> argv = {"-c",
                                   trap + "ulimit -c 0; exec prlimit --fsize=\"$0\" -- \"$@\"",
                                   limit > 0 ? std::to_string(limit) : "unlimited", veldor_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = dir.path();
  options.stdin_null = true;
  options.env = {std::string("VELDOR_WRITE_BEHIND_MIN=") + (behind ? "0" : "9223372036854775807")};
  RunResult result = run("/bin/sh", argv, options);
  return {result, files_in(dir.path())};
}

// Runs `args` with the thread and without it and compares everything a user can see.
void expect_same_runs(const Files& inputs, const std::vector<std::string>& args, long limit,
                      bool signal_ignored = true) {
  SCOPED_TRACE("file-size limit " + std::to_string(limit));
  const Outcome plain = run_with(inputs, args, false, limit, signal_ignored);
  const Outcome behind = run_with(inputs, args, true, limit, signal_ignored);
  EXPECT_FALSE(plain.run.timed_out);
  EXPECT_EQ(plain.run.term_signal, signal_ignored ? 0 : SIGXFSZ);
  expect_same_outcome(behind, plain);
  if (limit > 0 && signal_ignored) {
    EXPECT_EQ(plain.run.exit_code, 1) << "the limit was meant to make a write fail";
  }
}

const std::string kInput = random_bytes(5 * 1024 * 1024 + 77, 15);

// The encoded input, and its sections with -M, from a run without a limit.
Files encoded(bool split) {
  const std::vector<std::string> args = split ? std::vector<std::string>{"-M", "-S20000",
                                                                         "-Edata.bin"}
                                              : std::vector<std::string>{"-Edata.bin"};
  Outcome out = run_with({{"data.bin", kInput}}, args, false, 0);
  EXPECT_TRUE(succeeded(out.run));
  out.files.erase("data.bin");
  return out.files;
}

// The limits fall inside the first flush, on and around the thread's buffer boundaries,
// and between progress marks further on.
TEST(WriteBehind, EncodeIsTheSameWithAndWithoutTheThread) {
  for (long limit : {0L, 1000L, 262144L, 1048576L, 1300000L, 2600000L, 4000000L, 6900000L})
    expect_same_runs({{"data.bin", kInput}}, {"-Edata.bin"}, limit);
}

// The signal of the limit ends both runs at the same point: the thread holds it back and
// the program raises it again where a run without the thread would have received it.
TEST(WriteBehind, TheSignalOfTheSizeLimitEndsTheRunAtTheSamePoint) {
  for (long limit : {1000L, 1300000L, 4000000L})
    expect_same_runs({{"data.bin", kInput}}, {"-Edata.bin"}, limit, false);
}

TEST(WriteBehind, DecodeIsTheSameWithAndWithoutTheThread) {
  const Files input = encoded(false);
  ASSERT_EQ(input.count("data.uue"), 1u);
  for (long limit : {0L, 1000L, 1048576L, 2000000L, 4500000L})
    expect_same_runs(input, {"-Ddata.uue"}, limit);
}

// Split runs give every section its own thread; a merge writes one output through one.
TEST(WriteBehind, SplitAndMergeAreTheSameWithAndWithoutTheThread) {
  for (long limit : {0L, 10000L})
    expect_same_runs({{"data.bin", kInput}}, {"-M", "-Edata.bin"}, limit);
  const Files sections = encoded(true);
  ASSERT_GT(sections.size(), 300u);
  for (long limit : {0L, 1000L, 262144L, 262145L, 1048576L, 2097152L, 3500000L})
    expect_same_runs(sections, {"-M", "-Ddata.1"}, limit);
  for (long limit : {1000L, 2097152L}) expect_same_runs(sections, {"-M", "-Ddata.1"}, limit, false);
}

// A merge prints a message for every section file; with the thread they wait for the
// output written before them, so a failed write still ends the messages where a run
// without the thread ends them. Here the run is also damaged further on: a section cut
// short, or a line that does not decode. A failure before the damage is what both runs
// report; after it, the damage is.
TEST(WriteBehind, AMergeStoppedByDamageReportsTheEarlierFailedWrite) {
  Files sections = encoded(true);
  ASSERT_GT(sections.size(), 300u);
  Files cut = sections;
  cut["data.200"].resize(cut["data.200"].size() / 2);
  Files bad_line = sections;
  std::string& text = bad_line["data.150"];
  text[text.find("\r\nM", text.size() / 2) + 5] = '\x7f';
  for (const Files* run : {&cut, &bad_line}) {
    for (long limit : {0L, 1000L, 1048576L, 2000000L, 3300000L, 4500000L})
      expect_same_runs(*run, {"-M", "-Ddata.1"}, limit);
  }
}

}  // namespace
