// The threads under limits and faults, as a hostile user or a busy machine would meet them:
// a job that cannot allocate, open or write, a thread that cannot start, an address-space
// or descriptor limit, a full file system, a signal, one processor by affinity. A threaded
// split or merge then prints the same bytes, leaves the same files and ends with the same
// status as the one-thread run under the same limits; a signal leaves no section file
// beyond the last one reported, and ends the run by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr const char* kNever = "9223372036854775807";

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// One run in `dir` through the shell, `limits` (ulimit options, "" for none) applied to it,
// with the job-fault shim loaded and `env` (NAME=VALUE) set, on threads or on one.
RunResult run_limited(const std::string& dir, const std::string& limits,
                      const std::vector<std::string>& args, bool threads,
                      const std::vector<std::string>& env = {}) {
  const std::string limit = limits.empty() ? "" : "ulimit " + limits + " || exit 99; ";
  std::vector<std::string> full = {"-c", "ulimit -c 0; " + limit + "exec /usr/bin/env \"$@\"",
                                   "sh"};
  const std::vector<std::string> shim = shim_environment(VELDOR_JOB_FAULT_SHIM);
  full.insert(full.end(), shim.begin(), shim.end());
  full.push_back(std::string("VELDOR_SPLIT_THREADS_MIN=") + (threads ? "0" : kNever));
  full.push_back(std::string("VELDOR_WRITE_BEHIND_MIN=") + (threads ? "0" : kNever));
  full.insert(full.end(), env.begin(), env.end());
  return run_veldor_through("/bin/sh", full, args, dir);
}

Outcome run_in(const Files& inputs, const std::string& limits, const std::vector<std::string>& args,
               bool threads, const std::vector<std::string>& env = {}) {
  TempDir dir;
  for (const auto& [name, bytes] : inputs) dir.write(name, bytes);
  RunResult result = run_limited(dir.path(), limits, args, threads, env);
  return {result, files_in(dir.path())};
}

// The threaded run and the one-thread run under the same limits and faults, compared.
void expect_same_runs(const Files& inputs, const std::string& limits,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
  const Outcome plain = run_in(inputs, limits, args, false, env);
  const Outcome threaded = run_in(inputs, limits, args, true, env);
  ASSERT_NE(plain.run.exit_code, 99) << "the limit " << limits << " could not be set";
  expect_same_outcome(threaded, plain);
}

const Files& split_input() {
  static const Files inputs = {{"in.bin", random_bytes(300000, 7)}};
  return inputs;
}

// Section files of a split of 300,000 bytes (215 sections of -S2000).
const Files& merge_input() {
  static const Files inputs = [] {
    TempDir dir;
    dir.write("in.bin", split_input().at("in.bin"));
    EXPECT_TRUE(succeeded(run_veldor({"-M", "-S2000", "-Ein.bin"}, dir.path())));
    Files files = files_in(dir.path());
    files.erase("in.bin");
    return files;
  }();
  return inputs;
}

// A job's own failures: the run goes on where the one-thread run is, from the section that
// the job could not do. Thread starts fail on the main thread, where the pool starts them.
TEST(ThreadFaults, AJobThatCannotAllocateOpenOrWriteIsNotTheUsersFailure) {
  const std::vector<std::vector<std::string>> faults = {
      {"VELDOR_JOB_FAULT_OPEN=1"},   {"VELDOR_JOB_FAULT_OPEN=17"},
      {"VELDOR_JOB_FAULT_OPEN=1+"},  {"VELDOR_JOB_FAULT_WRITE=1"},
      {"VELDOR_JOB_FAULT_WRITE=40"}, {"VELDOR_JOB_FAULT_WRITE=3+", "VELDOR_JOB_FAULT_ERRNO=EIO"},
      {"VELDOR_JOB_FAULT_ALLOC=1"},  {"VELDOR_JOB_FAULT_ALLOC=25"},
      {"VELDOR_JOB_FAULT_ALLOC=5+"}, {"VELDOR_JOB_FAULT_THREAD=1"},
      {"VELDOR_JOB_FAULT_THREAD=3"}, {"VELDOR_JOB_FAULT_THREAD=1+"},
  };
  for (const auto& env : faults) {
    SCOPED_TRACE(env[0]);
    expect_same_runs(split_input(), "", {"-M", "-S2000", "-O", "-Ein.bin"}, env);
    expect_same_runs(merge_input(), "", {"-M", "-O", "-Din"}, env);
  }
}

// A section file that existed before the run is replaced only in its turn (-O), as the
// one-thread run replaces it, also where a job fails first.
TEST(ThreadFaults, AnExistingFileIsReplacedInItsTurnOnly) {
  Files inputs = split_input();
  inputs["in.9"] = "kept until its turn\n";
  for (const char* fault : {"VELDOR_JOB_FAULT_WRITE=4", "VELDOR_JOB_FAULT_OPEN=2", "X=1"}) {
    SCOPED_TRACE(fault);
    expect_same_runs(inputs, "", {"-M", "-S2000", "-O", "-Ein.bin"}, {fault});
  }
}

// Descriptors: a split needs one for its input and one for the section it writes, a merge
// one for the section it reads and one for its output.
TEST(ThreadFaults, ADescriptorLimitEndsAsOnOneThread) {
  for (const int n : {4, 5, 6, 8, 16, 24}) {
    SCOPED_TRACE(n);
    const std::string limit = "-n " + std::to_string(n);
    expect_same_runs(split_input(), limit, {"-M", "-S2000", "-Ein.bin"});
    expect_same_runs(merge_input(), limit, {"-M", "-Din"});
  }
}

// The address space: workers, their stacks and buffers beside the main thread. Only the
// release build: the sanitizers reserve address space of their own. No limit stands where a
// one-thread run itself ends either way from run to run (a merge somewhere about 18 to 20 MB).
TEST(ThreadFaults, AnAddressSpaceLimitEndsAsOnOneThread) {
  if (sanitized) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  for (const int kib :
       {3000, 4000, 5000, 6000, 7000, 8000, 10000, 12000, 16000, 20000, 24000, 37500, 62000}) {
    SCOPED_TRACE(kib);
    const std::string limit = "-v " + std::to_string(kib);
    expect_same_runs(split_input(), limit, {"-M", "-S2000", "-Ein.bin"});
    expect_same_runs(split_input(), limit, {"-M", "-Ein.bin"});
    expect_same_runs(merge_input(), limit, {"-M", "-Din"});
  }
}

// A run sent with recovery sections, three of its data sections lost: the decode rebuilds
// them on workers and a job beside them.
const Files& protected_pile() {
  static const Files inputs = [] {
    TempDir dir;
    dir.write("f.bin", random_bytes(600000, 9));
    EXPECT_TRUE(
        succeeded(run_veldor({"--encode", "--size=32K", "--recovery=20", "f.bin"}, dir.path())));
    Files files = files_in(dir.path());
    for (const char* gone : {"f.bin", "f.2", "f.9", "f.17"}) files.erase(gone);
    return files;
  }();
  return inputs;
}

// The rebuild's workers under an address-space limit: where they find no room it rebuilds
// on one thread, as on one processor (taskset), with the same messages and files.
TEST(ThreadFaults, ARebuildUnderAnAddressSpaceLimitEndsAsOnOneProcessor) {
  if (sanitized) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  std::vector<std::string> args = {"--decode"};
  for (const auto& [name, bytes] : protected_pile()) args.push_back(name);
  for (const int kib : {4000, 8000, 12000, 16000, 24000, 40000}) {
    SCOPED_TRACE(kib);
    const std::string limit = "-v " + std::to_string(kib);
    const Outcome one = run_in(protected_pile(), limit, args, false, {"taskset", "-c", "0"});
    ASSERT_NE(one.run.exit_code, 99) << "the limit " << limit << " could not be set";
    expect_same_outcome(run_in(protected_pile(), limit, args, true), one);
  }
  const Outcome unlimited = run_in(protected_pile(), "", args, true);
  EXPECT_EQ(unlimited.run.exit_code, 0) << unlimited.run.err;
  EXPECT_EQ(unlimited.files.count("f.bin"), 1U);
}

// A full file system: a small tmpfs of its own for each run, where root may mount one.
TEST(ThreadFaults, AFullFileSystemEndsAsOnOneThread) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts a tmpfs";
  if (sanitized) GTEST_SKIP() << "the sanitizers' runtimes do not end cleanly on a full disk";
  const Files inputs = {{"in.bin", random_bytes(600000, 11)}};
  auto run_on_tmpfs = [&](bool threads) {
    TempDir dir;
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1200k") != 0) return Outcome{};
    for (const auto& [name, bytes] : inputs) dir.write(name, bytes);
    Outcome outcome;
    outcome.run = run_limited(dir.path(), "", {"-M", "-S2000", "-Ein.bin"}, threads);
    outcome.files = files_in(dir.path());
    umount(dir.path().c_str());
    return outcome;
  };
  for (int round = 0; round < 3; ++round) {
    const Outcome plain = run_on_tmpfs(false);
    if (plain.files.empty()) GTEST_SKIP() << "no tmpfs could be mounted here";
    EXPECT_EQ(plain.run.exit_code, 1);
    EXPECT_TRUE(contains(plain.run.out, "Error writing to output file"));
    expect_same_outcome(run_on_tmpfs(true), plain);
  }
}

// ---- Signals and processors -------------------------------------------------------------

// The program started in `dir` with standard output to `out` (or a pipe: its read end in
// *pipe_read), under `launcher` args in front if any.
pid_t start(const std::string& dir, const std::vector<std::string>& args, const std::string& out,
            int* pipe_read = nullptr, const std::vector<std::string>& launcher = {}) {
  int fds[2] = {-1, -1};
  if (pipe_read && pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // The program starts with the signals at their default actions, whatever the tests set.
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int fd = pipe_read ? fds[1] : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    if (pipe_read) close(fds[0]);
    std::vector<std::string> all = launcher;
    all.push_back(veldor_path());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pipe_read) {
    close(fds[1]);
    *pipe_read = fds[0];
  }
  return pid;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The numbers of the section files in.N of `dir`, in order.
std::vector<long> section_numbers(const std::string& dir) {
  std::vector<long> numbers;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("in.", 0) == 0 && name != "in.bin") numbers.push_back(std::stol(name.substr(3)));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The number of the last section file the run reported ("Writing uuencoded file in.N").
long last_reported(const std::string& out) {
  static const std::regex writing("Writing uuencoded file in\\.([0-9]+)");
  long last = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), writing), end; it != end; ++it)
    last = std::stol((*it)[1]);
  return last;
}

// Waits until the run has reported `sections` section files (or ended).
void wait_for_reports(pid_t pid, const std::string& out, long sections) {
  for (int i = 0; i < 20000 && last_reported(read_all(out)) < sections; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

const std::string& large_input() {
  static const std::string bytes = random_bytes(40 << 20, 3);
  return bytes;
}

// A signal in the middle of a threaded split: the run ends by it, and leaves the section
// files up to the last one it reported, none beyond.
TEST(ThreadSignals, ASignalLeavesNoSectionBeyondTheLastReported) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    dir.write("in.bin", large_input());
    const std::string out = dir.file("out.txt");
    const pid_t pid = start(dir.path(), {"-M", "-S2000", "-Ein.bin"}, out);
    ASSERT_GT(pid, 0);
    wait_for_reports(pid, out, 200);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal";
    EXPECT_EQ(WTERMSIG(status), sig);
    const std::vector<long> numbers = section_numbers(dir.path());
    ASSERT_FALSE(numbers.empty());
    EXPECT_LE(numbers.back(), last_reported(read_all(out)));
    EXPECT_EQ(static_cast<long>(numbers.size()), numbers.back()) << "a gap in the sections";
  }
}

// Standard output a pipe that its reader closes: the run ends by SIGPIPE, and leaves no
// section file beyond those it could have reported into the bytes it wrote.
TEST(ThreadSignals, AClosedPipeLeavesNoSectionBeyondTheLastReported) {
  TempDir dir;
  dir.write("in.bin", large_input());
  int reader = -1;
  const pid_t pid = start(dir.path(), {"-M", "-S2000", "-Ein.bin"}, "", &reader);
  ASSERT_GT(pid, 0);
  std::string got(1200, '\0');
  size_t have = 0;
  while (have < got.size()) {
    const ssize_t n = read(reader, got.data() + have, got.size() - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  // Stopped, the run writes nothing more: what the pipe holds is read too, then the pipe
  // closed, so that every report it made is seen, and its next one meets the closed pipe.
  kill(pid, SIGSTOP);
  int stopped = 0;
  ASSERT_EQ(waitpid(pid, &stopped, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(stopped)) << "the run ended before the pipe was closed";
  fcntl(reader, F_SETFL, O_NONBLOCK);
  for (char buf[65536];;) {
    const ssize_t n = read(reader, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(reader);
  kill(pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  const std::vector<long> numbers = section_numbers(dir.path());
  ASSERT_FALSE(numbers.empty());
  EXPECT_LE(numbers.back(), last_reported(got));
  EXPECT_EQ(static_cast<long>(numbers.size()), numbers.back());
}

// The most threads a run had at once, looked at in /proc/PID/task while it runs.
size_t most_threads(pid_t pid) {
  size_t most = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec))
      ++n;
    most = std::max(most, n);
  }
  return most;
}

// One processor by affinity: no thread beside the main one, for a split and for a merge
// (whose output is below the writer thread's size); on every processor, some.
TEST(ThreadProcessors, OneProcessorByAffinityStartsNoThread) {
  if (std::system("command -v taskset >/dev/null") != 0) GTEST_SKIP() << "no taskset";
  if (sanitized) GTEST_SKIP() << "the sanitizers' runtimes start threads of their own";
  if (veldor_path().ends_with("-emulated"))
    GTEST_SKIP() << "the emulator starts threads of its own";
  TempDir dir;
  dir.write("in.bin", large_input());
  const std::string out = dir.file("out.txt");
  const size_t split_one = most_threads(
      start(dir.path(), {"-M", "-O", "-Ein.bin"}, out, nullptr, {"taskset", "-c", "0"}));
  EXPECT_EQ(split_one, 1u);
  const size_t merge_one = most_threads(
      start(dir.path(), {"-M", "-O", "-Din"}, out, nullptr, {"taskset", "-c", "0"}));
  EXPECT_EQ(merge_one, 1u);
  if (std::thread::hardware_concurrency() > 2) {
    const size_t split_all = most_threads(start(dir.path(), {"-M", "-O", "-Ein.bin"}, out));
    EXPECT_GT(split_all, 1u);
  }
  EXPECT_EQ(read_all(dir.file("in.bin")), large_input());
}

}  // namespace
