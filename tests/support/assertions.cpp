// Checks shared by the tests: how a run of the program ended, bytes compared whole, text
// looked for.
#include "assertions.h"

#include <algorithm>
#include <string>

namespace veldor_test {

namespace {
// A failed check of a run: why, then everything the run printed.
::testing::AssertionResult run_failed(const RunResult& r, const std::string& why) {
  return ::testing::AssertionFailure() << why << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
}
}  // namespace

::testing::AssertionResult ended_with(const RunResult& r, int status) {
  // The timeout comes first because run() ends a late child with SIGKILL, which would otherwise be
  // reported as a plain death by signal. The signal comes before the status because a signalled
  // child has no exit status to compare.
  if (r.timed_out) return run_failed(r, "timed out");
  if (r.term_signal != 0) return run_failed(r, "killed by signal " + std::to_string(r.term_signal));
  if (r.exit_code != status) {
    return run_failed(
        r, "exit status " + std::to_string(r.exit_code) + ", expected " + std::to_string(status));
  }
  if (!r.err.empty()) return run_failed(r, "output on standard error");
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult succeeded(const RunResult& r) { return ended_with(r, 0); }

::testing::AssertionResult ended_normally(const RunResult& r) {
  // A status other than 0 or 1 is checked against 1, so it fails there: status 2 reports "exit
  // status 2, expected 1".
  return ended_with(r, r.exit_code == 0 || r.exit_code == 1 ? r.exit_code : 1);
}

::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // With four iterators the search stops at the end of the shorter string, so "abc" against "abcd"
  // gives offset 3.
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << actual.size() << " bytes, expected " << expected.size() << "; they differ from offset "
         << (differ.first - actual.begin()) << " on";
}

void expect_same_outcome(const Outcome& actual, const Outcome& expected) {
  EXPECT_EQ(actual.run.exit_code, expected.run.exit_code);
  EXPECT_EQ(actual.run.term_signal, expected.run.term_signal);
  EXPECT_EQ(actual.run.out, expected.run.out);
  EXPECT_EQ(actual.run.err, expected.run.err);
  // Equal counts, with each expected name found below, also rule out extra files.
  EXPECT_EQ(actual.files.size(), expected.files.size());
  for (const auto& [name, bytes] : expected.files) {
    SCOPED_TRACE(name);
    const auto found = actual.files.find(name);
    EXPECT_TRUE(found != actual.files.end());
    // EXPECT_TRUE does not leave the function, so the iterator needs its own test before it is
    // dereferenced.
    if (found != actual.files.end()) {
      EXPECT_TRUE(same_bytes(found->second, bytes));
    }
  }
}

}  // namespace veldor_test
