// Checks shared by the tests: how a run of the program ended, bytes compared whole, text
// looked for.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "tempdir.h"

namespace veldor_test {

// The run ended by itself with exit status `status` and nothing on standard error; the
// failure shows the run's standard output and standard error.
::testing::AssertionResult ended_with(const RunResult& r, int status);

// The same for status 0.
::testing::AssertionResult succeeded(const RunResult& r);

// The same for runs where either status may be right (damaged input): 0 or 1.
::testing::AssertionResult ended_normally(const RunResult& r);

// The bytes equal the expected ones; the failure names the sizes and the first offset
// where they differ, not megabytes of both.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

// How a run ended and everything in its directory afterwards.
struct Outcome {
  RunResult run;
  Files files;
};

// Two runs that a user could not tell apart: the same exit status and signal, the same
// standard output and error, the same files with the same bytes.
void expect_same_outcome(const Outcome& actual, const Outcome& expected);

// True when `part` stands anywhere in `text`.
inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace veldor_test
