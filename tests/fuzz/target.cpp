// One libFuzzer target: VELDOR_FUZZ_HARNESS names the harness of harness.h that it runs.
// Any problem the harness reports aborts the run, so libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "harness.h"

#ifndef VELDOR_FUZZ_HARNESS
#error "VELDOR_FUZZ_HARNESS must name a harness"
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The program prints a great deal; libFuzzer and the sanitizers report on stderr.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  if (!std::freopen("/dev/null", "r", stdin)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = veldor_fuzz::VELDOR_FUZZ_HARNESS(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "\nveldor fuzz check failed: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
