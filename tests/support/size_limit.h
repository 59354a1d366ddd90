// A file-size limit for one test's writes, where the system has one.
#pragma once

#include <cstdint>
#include <functional>

namespace veldor_test {

// Runs `body` with the process's file-size limit lowered to `limit` bytes and the limit's
// signal ignored, then puts both back. False, without running `body`, where the system has
// no such limit (Windows). One file per system: size_limit_posix.cpp, size_limit_windows.cpp.
bool with_file_size_limit(uint64_t limit, const std::function<void()>& body);

}  // namespace veldor_test
