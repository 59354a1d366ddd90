// Faults of the system around the program: another program that creates an output name
// between the program's look and its create, writes that take nothing, standard streams
// that are closed, full or a pipe nobody reads. The program must never replace what it
// did not look at, never loop, and never report a lost output as a success.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

namespace fs = std::filesystem;
using namespace veldor_test;

namespace {

using Names = std::set<std::string>;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The program run with the fault shim loaded and `faults` (NAME=VALUE) in its
// environment; standard input from `input`.
RunResult run_with_faults(const std::vector<std::string>& faults,
                          const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& input = "") {
  std::vector<std::string> full = {std::string(VELDOR_PRELOAD_SETTING) + VELDOR_WRITE_FAULT_SHIM};
  // A sanitized program wants its runtime first among the libraries; the shim comes first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  full.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
  full.insert(full.end(), faults.begin(), faults.end());
  full.push_back(veldor_path());
  full.insert(full.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = cwd;
  options.input = input;
  options.timeout_s = 20;
  return run("/usr/bin/env", full, options);
}

// The program run through the shell with `redirections` applied to it (such as "<&- >&-").
RunResult run_redirected(const std::string& redirections, const std::vector<std::string>& args,
                         const std::string& cwd) {
  std::vector<std::string> full = {"-c", "exec \"$0\" \"$@\" " + redirections, veldor_path()};
  full.insert(full.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = cwd;
  options.timeout_s = 20;
  return run("/bin/sh", full, options);
}

// The lines of the shim's log: one "planted" for every name it created.
int plants(const TempDir& dir) {
  if (!dir.exists("plant.log")) return 0;
  const std::string log = dir.read("plant.log");
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

// Every file of a directory and its bytes.
std::vector<std::pair<std::string, std::string>> contents(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& name : entries(dir)) files.emplace_back(name, read_file(dir + "/" + name));
  return files;
}

// A section file of d.bin (5000 bytes) as the program writes it, renamed s.uue, and
// d.bin moved out of the way: decoding s.uue creates d.bin.
std::string prepare_section_file(const TempDir& dir) {
  const std::string data = random_bytes(5000, 31);
  dir.write("d.bin", data);
  EXPECT_TRUE(succeeded(run_veldor({"-Ed.bin"}, dir.path())));
  fs::rename(dir.file("d.uue"), dir.file("s.uue"));
  fs::remove(dir.file("d.bin"));
  return data;
}

// ---------------------------------------------------------------------------------------
// Another program creates the output name after the program looked and found it free.

TEST(FaultRace, ANameTakenAtTheCreateIsNotReplacedInABatchRun) {
  struct Case {
    std::vector<std::string> args;
    std::string planted;
    Names written;  // beside the planted file and the inputs
  } cases[] = {
      {{"-Ed.bin"}, "d.uue", {}},
      {{"-M", "-S3000", "-Ed.bin"}, "d.2", {"d.1"}},
      {{"-Ds.uue"}, "out.bin", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planted);
    TempDir dir;
    dir.write("d.bin", random_bytes(20000, 32));
    dir.write("s.uue", "begin 644 out.bin\n#86)C\n`\nend\n");
    RunResult r = run_with_faults(
        {"VELDOR_FAULT_PLANT=" + c.planted, "VELDOR_FAULT_LOG=" + dir.file("plant.log")}, c.args,
        dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "\n  File " + c.planted + " already exists.  ")) << r.out;
    EXPECT_EQ(dir.read(c.planted), "planted\n");
    EXPECT_EQ(plants(dir), 1);
    Names expected = c.written;
    expected.insert({"d.bin", "s.uue", "plant.log", c.planted});
    EXPECT_EQ(entries(dir.path()), expected);
  }
}

TEST(FaultRace, ANameTakenAtTheCreateIsReplacedAfterYes) {
  TempDir dir;
  const std::string data = prepare_section_file(dir);
  // At the menu: decode s.uue under its begin line's name, say yes, leave.
  RunResult r = run_with_faults({"VELDOR_FAULT_PLANT=d.bin"}, {}, dir.path(), "ds.uue\n\ny\n0");
  EXPECT_TRUE(ended_with(r, 0));
  EXPECT_TRUE(contains(r.out, "\n  File d.bin already exists.  Overwrite? (N/y) ")) << r.out;
  EXPECT_TRUE(same_bytes(dir.read("d.bin"), data));
}

TEST(FaultRace, ANameFreeAgainIsTriedOnceMoreThenRefused) {
  // The name is taken at each create and free again at each look: two creates, no more.
  TempDir dir;
  prepare_section_file(dir);
  RunResult r = run_with_faults({"VELDOR_FAULT_PLANT=d.bin", "VELDOR_FAULT_PLANT_FLEETING=1",
                                 "VELDOR_FAULT_LOG=" + dir.file("plant.log")},
                                {"-Ds.uue"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "\n  File d.bin already exists.  ")) << r.out;
  EXPECT_EQ(plants(dir), 2);
  EXPECT_EQ(entries(dir.path()), (Names{"plant.log", "s.uue"}));
}

TEST(FaultRace, ALinkPlantedForABeginLineNameIsNeverFollowed) {
  // The link appears after the look, so only the create itself can refuse it.
  for (const std::string target : {"../outside/target", "../outside/new"}) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(target + (replace ? " with -O" : ""));
      TempDir root;
      fs::create_directories(root.file("work"));
      fs::create_directories(root.file("outside"));
      write_file(root.file("outside/target"), "outside\n");
      write_file(root.file("work/s.uue"), "begin 644 out.bin\n#86)C\n`\nend\n");
      std::vector<std::string> args = {"-Ds.uue"};
      if (replace) args.insert(args.begin(), "-O");
      RunResult r = run_with_faults(
          {"VELDOR_FAULT_PLANT=out.bin", "VELDOR_FAULT_PLANT_LINK=" + target}, args,
          root.file("work"));
      EXPECT_TRUE(ended_with(r, 1));
      EXPECT_TRUE(contains(r.out, "Output file out.bin is a symbolic link!\n")) << r.out;
      EXPECT_EQ(read_file(root.file("outside/target")), "outside\n");
      EXPECT_EQ(entries(root.file("outside")), Names{"target"});
      EXPECT_TRUE(fs::is_symlink(root.file("work/out.bin")));
    }
  }
}

// ---------------------------------------------------------------------------------------
// A write(2) that returns 0 for a non-empty request.

TEST(FaultZeroWrite, IsAWriteErrorNotALoop) {
  struct Case {
    std::vector<std::string> args;
    std::string file, message;
  } cases[] = {
      {{"-Ed.bin"}, "d.uue", "\a\aError writing to output file d.uue\n"},
      {{"-M", "-S3000", "-Ed.bin"}, "d.2", "\a\aError writing to output file d.2\n"},
      {{"-Ds.uue"}, "out.bin", "Error writing to output file out.bin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.write("d.bin", random_bytes(20000, 33));
    dir.write("s.uue", "begin 644 out.bin\n#86)C\n`\nend\n");
    RunResult r = run_with_faults({"VELDOR_FAULT_ZERO_WRITE=" + c.file}, c.args, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
  }
}

TEST(FaultZeroWrite, OnStandardOutputFailsTheRunButNotItsCommands) {
  TempDir ref, dir;
  for (const TempDir* d : {&ref, &dir}) d->write("d.bin", random_bytes(20000, 34));
  ASSERT_TRUE(succeeded(run_veldor({"-Ed.bin"}, ref.path())));
  RunResult r = run_with_faults({"VELDOR_FAULT_ZERO_WRITE=stdout"}, {"-Ed.bin"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contents(dir.path()) == contents(ref.path()));
  for (const std::string arg : {"--help", "--version"}) {
    EXPECT_TRUE(
        ended_with(run_with_faults({"VELDOR_FAULT_ZERO_WRITE=stdout"}, {arg}, dir.path()), 1))
        << arg;
  }
}

// ---------------------------------------------------------------------------------------
// Standard streams.

// Each command with standard input, output and error closed in every combination: the
// files it writes are exactly those of a run with all three open.
TEST(FaultStandardStreams, ClosedOnesChangeNoByteOfTheFiles) {
  const std::string data = random_bytes(30000, 35);
  const std::vector<std::vector<std::string>> commands = {
      {"-Ed.bin"}, {"-M", "-S4000", "-Ed.bin"}, {"-Ds.uue"}, {"-M", "-Ds"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.back());
    // Section files s.1, s.2, ... of s.bin and s.uue of d.bin; the decoded names free.
    auto prepare = [&](const TempDir& d) {
      d.write("s.bin", data);
      d.write("d.bin", data);
      ASSERT_TRUE(succeeded(run_veldor({"-M", "-S4000", "-Es.bin"}, d.path())));
      ASSERT_TRUE(succeeded(run_veldor({"-Ed.bin"}, d.path())));
      fs::rename(d.file("d.uue"), d.file("s.uue"));
      if (command.back()[1] != 'D') return;
      fs::remove(d.file("d.bin"));
      fs::remove(d.file("s.bin"));
    };
    TempDir ref;
    prepare(ref);
    ASSERT_TRUE(succeeded(run_veldor(command, ref.path())));
    // The decodes give back the data: s.uue holds d.bin, s.1, s.2, ... hold s.bin.
    if (command.back() == "-Ds.uue") {
      EXPECT_TRUE(same_bytes(ref.read("d.bin"), data));
    } else if (command.back() == "-Ds") {
      EXPECT_TRUE(same_bytes(ref.read("s.bin"), data));
    }
    for (int closed = 1; closed < 8; ++closed) {
      std::string redirections;
      if (closed & 1) redirections += " <&-";
      if (closed & 2) redirections += " >&-";
      if (closed & 4) redirections += " 2>&-";
      SCOPED_TRACE(redirections);
      TempDir dir;
      prepare(dir);
      RunResult r = run_redirected(redirections, command, dir.path());
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(contents(dir.path()) == contents(ref.path()));
    }
  }
}

TEST(FaultStandardStreams, AFullOneFailsTheRunButNotItsCommands) {
  TempDir ref, dir;
  for (const TempDir* d : {&ref, &dir}) {
    d->write("a.bin", random_bytes(20000, 36));
    d->write("b.bin", random_bytes(300, 37));
  }
  const std::vector<std::string> args = {"-Ea.bin", "-Eb.bin"};
  ASSERT_TRUE(succeeded(run_veldor(args, ref.path())));
  RunResult r = run_redirected(">/dev/full", args, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(contents(dir.path()) == contents(ref.path()));
}

TEST(FaultStandardStreams, APipeNobodyReads) {
  // The pipe's reading end is closed before the program starts.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  constexpr int pipe_fd = 9;  // the shell names descriptors up to 9
  ASSERT_EQ(dup2(ends[1], pipe_fd), pipe_fd);
  close(ends[1]);
  TempDir ref, dir;
  for (const TempDir* d : {&ref, &dir}) {
    d->write("a.bin", random_bytes(20000, 38));
    d->write("b.bin", random_bytes(300, 39));
  }
  const std::vector<std::string> args = {"-Ea.bin", "-Eb.bin"};
  ASSERT_TRUE(succeeded(run_veldor(args, ref.path())));
  // SIGPIPE at its default ends the program at its first write, as for any program.
  RunResult r = run_redirected(">&9 9>&-", args, dir.path());
  EXPECT_EQ(r.term_signal, SIGPIPE) << r.exit_code;
  EXPECT_EQ(entries(dir.path()), (Names{"a.bin", "b.bin"}));
  // Ignored, the failed writes make the exit status 1 and the commands still run.
  RunResult ignored = run(
      "/bin/sh",
      {"-c", "trap '' PIPE; exec \"$0\" \"$@\" >&9 9>&-", veldor_path(), args[0], args[1]},
      RunOptions{dir.path(), "", false, 20});
  EXPECT_EQ(ignored.exit_code, 1);
  EXPECT_EQ(ignored.err, "");
  EXPECT_TRUE(contents(dir.path()) == contents(ref.path()));
  close(pipe_fd);
}

}  // namespace
