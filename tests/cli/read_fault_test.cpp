// Read errors: the program runs with a read(2) that fails with EIO at its Nth call, for
// every N up to the number of reads a clean run makes, while encoding, splitting,
// decoding and merging. A failed read is never taken for the end of a file: every such
// run fails (exit 1) with a message that names the file whose read failed, also where
// nothing was lost by it, and what a failed encode left never decodes as a success. A
// run that exits 0 is reported as a false success when its files differ from the clean
// run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

void put_files(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

// What the fault library reports of one run: how many reads it made, and the file whose
// read failed ("" when none did).
struct FaultLog {
  long calls = -1;
  std::string failed;
};

FaultLog read_log(const std::string& path) {
  FaultLog log;
  if (!file_exists(path)) return log;
  const std::string text = read_file(path);
  size_t at = text.find("calls ");
  if (at != std::string::npos) log.calls = std::stol(text.substr(at + 6));
  at = text.find("failed ");
  if (at != std::string::npos) {
    const std::string path_failed = text.substr(at + 7, text.find('\n', at) - at - 7);
    log.failed = std::filesystem::path(path_failed).filename().string();
  }
  return log;
}

// Runs the program in `dir` with the read at call `fault_at` failing (0: none).
RunResult run_faulted(const std::vector<std::string>& args, const TempDir& dir, long fault_at,
                      const std::string& log_path) {
  std::filesystem::remove(log_path);
  RunOptions options;
  options.cwd = dir.path();
  options.stdin_null = true;
  options.env = shim_environment(VELDOR_READ_FAULT_SHIM);
  options.env.push_back("READ_FAULT_AT=" + std::to_string(fault_at));
  options.env.push_back("READ_FAULT_LOG=" + log_path);
  // Every read here is one the run needs. A merge that reads ahead on worker threads also
  // reads what it may never need (the end of its last section file): read_ahead_test
  // holds such merges to these.
  options.env.push_back("VELDOR_READ_AHEAD_MIN=9223372036854775807");
  return run(veldor_path(), args, options);
}

// The message for a read of `name` that failed.
std::string read_error_message(const std::string& name) {
  if (name == "TABLE.VDR") return "Unable to open external table file TABLE.VDR.\n";
  return "Error reading input file " + name + "\n";
}

struct Case {
  const char* what;
  size_t size;                     // of the input in.bin
  std::vector<std::string> setup;  // a clean run that makes the inputs ({}: in.bin itself)
  std::vector<std::string> args;   // the run whose reads fail
  // After the setup, in.uue is cut at the line end nearest its middle into in.1 and in.2,
  // each larger than a read, with cut lines at the cut.
  bool halves = false;
};

const Case cases[] = {
    {"encode", 1000000, {}, {"-Ein.bin"}},
    {"split encode", 1000000, {}, {"-M", "-S20000", "-Ein.bin"}},
    {"split encode, table from TABLE.VDR", 300000, {}, {"-M", "-S20000", "-R", "-Ein.bin"}},
    {"decode", 1000000, {"-Ein.bin"}, {"-Din"}},
    {"merge", 300000, {"-M", "-S20000", "-Ein.bin"}, {"-M", "-Din"}},
    {"merge with table blocks", 300000, {"-M", "-S20000", "-T", "-Ein.bin"}, {"-M", "-Din"}},
    {"merge of large sections", 1000000, {"-Ein.bin"}, {"-M", "-Din"}, true},
};

void cut_in_halves(const TempDir& dir) {
  const std::string whole = dir.read("in.uue");
  const size_t cut = whole.find('\n', whole.size() / 2) + 1;
  const size_t end_cut = whole.rfind("END---");
  const size_t begin_cut = whole.find("BEGIN---");
  const std::string begin_line = whole.substr(begin_cut,
                                              whole.find('\n', begin_cut) + 1 - begin_cut);
  dir.write("in.1", whole.substr(0, cut) + whole.substr(end_cut));
  dir.write("in.2", begin_line + whole.substr(cut));
  std::filesystem::remove(dir.file("in.uue"));
}

// A custom table for -R: the uuencode table turned by one place.
std::string custom_table() {
  std::string table;
  for (int c = 33; c < 97; ++c) table += static_cast<char>(c);
  return crlf(table + "\n");
}

// The last line a run printed, for a short report.
std::string last_line(const std::string& out) {
  size_t end = out.find_last_not_of("\n ");
  if (end == std::string::npos) return "";
  size_t start = out.find_last_of('\n', end);
  return out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

// What a failed encode left must not decode as a success, unless it gives the input back.
std::string check_left_output(const Files& left, const Case& c, const std::string& input) {
  TempDir dir;
  Files files = left;
  files.erase("in.bin");
  put_files(dir, files);
  std::vector<std::string> args = {"-Din"};
  if (std::find(c.args.begin(), c.args.end(), "-M") != c.args.end())
    args.insert(args.begin(), "-M");
  const RunResult r = run_veldor(args, dir.path());
  if (!ended_normally(r)) return "decoding what it left did not end normally";
  if (r.exit_code == 0 && !dir.exists("in.bin")) return "decoding what it left made no file";
  if (r.exit_code == 0 && dir.read("in.bin") != input) return "what it left decodes as a success";
  return "";
}

// Judges one run whose read failed: "" when it is sound, else what is wrong. A failed read
// is an error, also where nothing was lost by it (the read at the end of a file).
std::string judge(const RunResult& r, const FaultLog& log, const Files& now, const Files& clean,
                  const Case& c, const std::string& input) {
  if (!ended_normally(r)) return "did not end normally: " + last_line(r.out + r.err);
  if (log.failed.empty()) return "no read failed";
  if (r.exit_code == 0) {
    return now == clean ? "exit 0 after a failed read of " + log.failed + ", nothing lost"
                        : "false success: exit 0 after a failed read of " + log.failed +
                              ", files differ from the clean run's";
  }
  if (r.out.find(read_error_message(log.failed)) == std::string::npos)
    return "no message naming " + log.failed + ", the last line: " + last_line(r.out);
  return c.setup.empty() ? check_left_output(now, c, input) : "";
}

TEST(ReadFaults, EveryFailedReadIsReportedNeverTakenForAnEnd) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = random_bytes(c.size, 12);
    Files before;
    {
      TempDir dir;
      dir.write("in.bin", input);
      dir.write("TABLE.VDR", custom_table());
      if (!c.setup.empty()) {
        ASSERT_TRUE(succeeded(run_veldor(c.setup, dir.path())));
        std::filesystem::remove(dir.file("in.bin"));
      }
      if (c.halves) cut_in_halves(dir);
      before = files_in(dir.path());
    }
    TempDir logs;
    const std::string log_path = logs.file("log");
    Files clean;
    {
      TempDir dir;
      put_files(dir, before);
      ASSERT_TRUE(succeeded(run_faulted(c.args, dir, 0, log_path)));
      clean = files_in(dir.path());
    }
    const long calls = read_log(log_path).calls;
    ASSERT_GT(calls, 1);
    std::string problems;
    for (long n = 1; n <= calls; ++n) {
      TempDir dir;
      put_files(dir, before);
      const RunResult r = run_faulted(c.args, dir, n, log_path);
      const std::string problem = judge(r, read_log(log_path), files_in(dir.path()), clean, c,
                                        input);
      if (!problem.empty()) problems += "  read " + std::to_string(n) + ": " + problem + "\n";
    }
    EXPECT_TRUE(problems.empty()) << "of " << calls << " reads:\n" << problems;
  }
}

}  // namespace
