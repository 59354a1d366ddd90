// Split runs on worker threads, forced onto small inputs (VELDOR_SPLIT_THREADS_MIN=0): a
// run with them prints the same bytes, leaves the same files and ends with the same status
// as the one-thread run, at the input's end on every kind of last line, with names that
// are taken, and when a write or a read fails in the middle of the run.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

// How the run is limited: the largest file it may write (0: none), and whether the signal
// of that limit is ignored (writes past it fail) or ends the run.
struct Limit {
  long file_size = 0;
  bool signal_ignored = true;
};

// One run in a fresh directory holding `inputs`, on worker threads or on one thread, with
// both fault shims loaded and `faults` (NAME=VALUE) in the environment.
Outcome run_with(const Files& inputs, const std::vector<std::string>& args, bool threads,
                 const std::vector<std::string>& faults, const Limit& limit) {
  TempDir dir;
  for (const auto& [name, bytes] : inputs) dir.write(name, bytes);
  const std::string trap = limit.signal_ignored ? "trap '' XFSZ; " : "";
  std::vector<std::string> full = {
      "-c", trap + "ulimit -c 0; exec prlimit --fsize=\"$0\" -- /usr/bin/env \"$@\"",
      limit.file_size > 0 ? std::to_string(limit.file_size) : "unlimited"};
  // The shims and the faults reach the program alone, through env: not the shell, nor
  // prlimit, whose reads and writes they would count.
  const std::vector<std::string> shims = shim_environment(std::string(VELDOR_WRITE_FAULT_SHIM) +
                                                          ":" + VELDOR_READ_FAULT_SHIM);
  full.insert(full.end(), shims.begin(), shims.end());
  full.push_back(std::string("VELDOR_SPLIT_THREADS_MIN=") +
                 (threads ? "0" : "9223372036854775807"));
  full.insert(full.end(), faults.begin(), faults.end());
  RunResult result = run_veldor_through("/bin/sh", full, args, dir.path());
  return {result, files_in(dir.path())};
}

// Runs `args` on worker threads and on one thread and compares everything a user can see;
// returns the one-thread run.
Outcome expect_same_runs(const Files& inputs, const std::vector<std::string>& args,
                         const std::vector<std::string>& faults = {}, const Limit& limit = {}) {
  const Outcome plain = run_with(inputs, args, false, faults, limit);
  const Outcome threaded = run_with(inputs, args, true, faults, limit);
  EXPECT_FALSE(plain.run.timed_out);
  expect_same_outcome(threaded, plain);
  return plain;
}

size_t section_count(const Files& files) {
  size_t n = 0;
  for (const auto& [name, bytes] : files) n += name.rfind("in.", 0) == 0 && name != "in.bin";
  return n;
}

struct EndCase {
  const char* what;
  size_t size;
  std::vector<std::string> options;
};

// The last section's last line: none, short, full; a short line that fills its section
// (so the trailer goes to a section of its own), an input that ends on a section's end.
// With -S124 a section holds two full lines of 45 bytes.
TEST(SplitThreads, EveryKindOfEndIsTheSame) {
  const EndCase cases[] = {
      {"empty input", 0, {}},
      {"one byte", 1, {}},
      {"one short line", 44, {"-S124"}},
      {"a short line that fills its section", 9 * 90 + 45 + 44, {"-S124"}},
      {"a short line that does not", 9 * 90 + 45 + 40 - 38, {"-S124"}},
      {"ends on a section's end", 9 * 90, {"-S124"}},
      {"ends on a line's end", 9 * 90 + 45, {"-S124"}},
      {"one line a section", 3000, {"-S1"}},
      {"narrow lines, xx table, table blocks", 5000, {"-C1", "-S40", "-X", "-T"}},
      {"reads of several buffers", 700 * 1024 + 13, {"-S2000", "-C19"}},
      {"the largest sections", 600 * 1024 + 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-M"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("-Ein.bin");
    const Outcome plain = expect_same_runs({{"in.bin", random_bytes(c.size, 7)}}, args);
    EXPECT_EQ(plain.run.exit_code, 0);
  }
}

// Names that are taken: refused without -O (the run ends there, and nothing is left of
// the sections after it), replaced with -O; the input's own name among the sections.
TEST(SplitThreads, TakenNamesAreTheSame) {
  const std::string input = random_bytes(200 * 1024, 8);
  const Files taken = {{"in.bin", input}, {"in.40", "old forty\n"}, {"in.41", "old\n"}};
  EXPECT_EQ(expect_same_runs(taken, {"-M", "-S3000", "-Ein.bin"}).run.exit_code, 1);
  EXPECT_EQ(expect_same_runs(taken, {"-M", "-O", "-S3000", "-Ein.bin"}).run.exit_code, 0);
  EXPECT_EQ(expect_same_runs({{"in.7", input}}, {"-M", "-O", "-S3000", "-Ein.7"}).run.exit_code, 1);
  // Another program takes a name between the look and the create.
  expect_same_runs({{"in.bin", input}}, {"-M", "-S3000", "-Ein.bin"}, {"VELDOR_FAULT_PLANT=in.30"});
}

// A section file whose writes take nothing: the run ends with that section as the
// one-thread run ends it, and no file of a later section is left.
TEST(SplitThreads, AFailedWriteInTheMiddleIsTheSame) {
  const std::string input = random_bytes(300 * 1024, 9);
  for (const char* section : {"in.1", "in.2", "in.57", "in.130"}) {
    SCOPED_TRACE(section);
    const Outcome plain = expect_same_runs({{"in.bin", input}}, {"-M", "-S3000", "-Ein.bin"},
                                           {std::string("VELDOR_FAULT_ZERO_WRITE=") + section});
    EXPECT_EQ(plain.run.exit_code, 1);
    EXPECT_LT(section_count(plain.files), 131u);
  }
}

// A file-size limit that the first section passes and the later ones do not: with the
// limit's signal ignored its write fails; with the signal's default action the run ends by
// that signal at the first section, and no file of a later section is left.
// The same when the first section's name is taken and replaced (-O), so that its file is
// written by the one-thread steps while workers write the next ones.
TEST(SplitThreads, AFileSizeLimitIsTheSame) {
  const std::string bytes = random_bytes(3000 * 1000, 11);
  for (bool taken : {false, true}) {
    Files input = {{"in.bin", bytes}};
    if (taken) input["in.1"] = "old\n";
    for (bool ignored : {true, false}) {
      SCOPED_TRACE(std::string(taken ? "in.1 taken, " : "") +
                   (ignored ? "signal ignored" : "signal's default action"));
      const Outcome plain = expect_same_runs(input, {"-M", "-O", "-Ein.bin"}, {}, {33500, ignored});
      EXPECT_EQ(plain.run.term_signal, ignored ? 0 : SIGXFSZ);
      EXPECT_EQ(section_count(plain.files), 1u);
    }
  }
}

// A read of the input that fails: on the first read, on later ones, at a section's end.
TEST(SplitThreads, AFailedReadInTheMiddleIsTheSame) {
  // 262144 bytes a read; with -S2000 a section holds 1440 input bytes.
  struct ReadCase {
    size_t size;
    const char* max_size;
    int reads;  // calls the run makes, the one that finds the end included
  };
  for (const ReadCase& c :
       {ReadCase{900 * 1024 + 100, "-S2000", 5}, ReadCase{262144 + 1440 - 4, "-S2000", 3},
        ReadCase{3 * 262144 + 200, "-S2000", 5}}) {
    for (int call : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes, read " + std::to_string(call));
      const Outcome plain = expect_same_runs({{"in.bin", random_bytes(c.size, 10)}},
                                             {"-M", c.max_size, "-Ein.bin"},
                                             {"READ_FAULT_AT=" + std::to_string(call)});
      EXPECT_EQ(plain.run.exit_code, call <= c.reads ? 1 : 0);
    }
  }
}

}  // namespace
