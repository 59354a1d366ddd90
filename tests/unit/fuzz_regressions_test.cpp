// Replays the fuzz inputs kept in the tree through the fuzz harnesses: every input that
// once made a finding (tests/fuzz/regressions/TARGET/) and the seed corpus
// (tests/fuzz/corpus/TARGET/). Under the sanitizer build a memory fault fails here too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "tempdir.h"

namespace {

using Harness = std::string (*)(const uint8_t*, size_t);

struct Target {
  const char* name;
  Harness harness;
};

const Target targets[] = {
    {"decode_line", veldor_fuzz::run_decode_line},
    {"reader", veldor_fuzz::run_reader},
    {"read_charset", veldor_fuzz::run_read_charset},
    {"decode_file", veldor_fuzz::run_decode_file},
    {"get_parameters", veldor_fuzz::run_get_parameters},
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
  void TearDown() override { veldor_fuzz::reset_state(false); }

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

}  // namespace
