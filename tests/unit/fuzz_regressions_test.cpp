// Replays the fuzz inputs kept in the tree through the fuzz harnesses: every input that
// once made a finding (tests/fuzz/regressions/TARGET/) and the seed corpus
// (tests/fuzz/corpus/TARGET/). Under the sanitizer build a memory fault fails here too.
// Findings that need more than a fuzz input can hold are kept below as built-up cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "assertions.h"
#include "process.h"
#include "tempdir.h"

namespace {

using Harness = std::string (*)(const uint8_t*, size_t);

struct Target {
  const char* name;
  Harness harness;
};

// Every target of tests/fuzz/targets.txt (the build makes fuzz_targets.inc from it).
const Target targets[] = {
#define VELDOR_FUZZ_TARGET(name) {#name, veldor_fuzz::run_##name},
#include "fuzz_targets.inc"
#undef VELDOR_FUZZ_TARGET
};

// The program's messages go to /dev/null while a harness runs, so the test log stays
// readable.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ADD_FAILURE() << "no /dev/null";
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::clearerr(stdout);
  }

 private:
  int saved_;
};

std::vector<std::string> inputs_of(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzRegressions : public ::testing::TestWithParam<Target> {
 protected:
  void TearDown() override { veldor_test::reset_state(); }

  // Runs the harness on every input under tests/fuzz/KIND/TARGET; returns how many.
  size_t replay(const std::string& kind) {
    const Target& target = GetParam();
    const std::string dir = std::string(VELDOR_SOURCE_DIR) + "/tests/fuzz/" + kind;
    const auto files = inputs_of(dir + "/" + target.name);
    for (const auto& file : files) {
      const std::string bytes = veldor_test::read_file(file);
      std::string problem;
      {
        QuietStdout quiet;
        problem = target.harness(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      }
      EXPECT_EQ(problem, "") << "input " << file;
    }
    return files.size();
  }
};

TEST_P(FuzzRegressions, KeptFindingsRunClean) { replay("regressions"); }

TEST_P(FuzzRegressions, SeedCorpusRunsClean) { EXPECT_GT(replay("corpus"), 0u) << "no seeds"; }

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(targets),
                         [](const auto& info) { return std::string(info.param.name); });

// A merge whose begin line names the section file after the last one: the output is
// created as NAME.2, and when NAME.1 ends without an end line the run must not go on to
// read that output as its next section. The output is larger than a stream buffer, so
// part of it is on disk by then, and it is made of lines that pass the merge's length
// test: read back, they would be decoded onto the end of the output itself.
TEST(FuzzFindings, MergeNeverReadsItsOwnOutputAsTheNextSection) {
  veldor_test::TempDir dir;
  std::string payload;
  // Twice the stream buffer, so that much of it is on disk when NAME.1 runs out.
  for (size_t i = 0; i < 2 * veldor::Stream::buffer_size / 62; ++i) {
    payload += "M";
    for (int k = 0; k < 15; ++k) payload += "86)C";
    payload += "\n";
  }
  veldor_fuzz::reset_state(false);
  std::string section = "begin 644 NAME.2\n";
  unsigned char line[veldor::line_buffer_size];
  for (size_t at = 0; at < payload.size(); at += 45) {
    unsigned char bytes[48] = {};
    const size_t n = std::min<size_t>(45, payload.size() - at);
    std::memcpy(bytes, payload.data() + at, n);
    const int len = veldor::encode_line(bytes, line, static_cast<int>(n));
    section.append(reinterpret_cast<const char*>(line), static_cast<size_t>(len));
  }
  dir.write("NAME.1", section);  // no end line

  const auto res = veldor_test::run_veldor({"-M", "-DNAME"}, dir.path());
  EXPECT_EQ(res.exit_code, 1);
  if (dir.exists("NAME.2")) {
    EXPECT_TRUE(veldor_test::same_bytes(dir.read("NAME.2"), payload))
        << "the output, against the payload";
  }
}

}  // namespace
