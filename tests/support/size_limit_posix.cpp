// A file-size limit on POSIX systems: RLIMIT_FSIZE, with SIGXFSZ ignored meanwhile.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "size_limit.h"

namespace veldor_test {

// Lowers only the soft limit, so the saved value can be restored without privilege. True says the
// system has such a limit, even when a failed call kept `body` from running.
bool with_file_size_limit(uint64_t limit, const std::function<void()>& body) {
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) {
    ADD_FAILURE() << "getrlimit failed";
    return true;
  }
  // Ignored, the signal no longer ends the process: a write past the limit fails with EFBIG.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lower = saved;
  lower.rlim_cur = static_cast<rlim_t>(limit);
  if (setrlimit(RLIMIT_FSIZE, &lower) == 0) {
    body();
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  } else {
    ADD_FAILURE() << "setrlimit failed";
  }
  std::signal(SIGXFSZ, old_handler);
  return true;
}

}  // namespace veldor_test
