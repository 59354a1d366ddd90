// What the program prints: its standard output captured around a piece of its work.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace veldor_test {

// Runs `action` and returns what it printed on standard output, flushed first as the
// console's curses_refresh does, so that nothing printed is left in the stdio buffer.
inline std::string captured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace veldor_test
