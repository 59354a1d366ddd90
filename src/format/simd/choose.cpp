// Which line coders this build holds and this processor runs, best first.
#include <cstring>

#include "format/simd/coders.h"

namespace veldor {
namespace {

struct Choice {
  const LineCoders* coders;
  bool (*runs_here)();
};

bool always() { return true; }

#if VELDOR_HAVE_AVX2
bool processor_has_avx2() {
  __builtin_cpu_init();  // may run before the run-time library's own start-up code
  return __builtin_cpu_supports("avx2");
}
#endif

// Every aarch64 processor has NEON, so the NEON coders need no look at the processor.
const Choice choices[] = {
#if VELDOR_HAVE_AVX2
    {&avx2_coders, processor_has_avx2},
#endif
#if VELDOR_HAVE_NEON
    {&neon_coders, always},
#endif
    {&portable_coders, always},
};

}  // namespace

const LineCoders& best_line_coders() noexcept {
  for (const Choice& c : choices) {
    if (c.runs_here()) return *c.coders;
  }
  return portable_coders;
}

const LineCoders* line_coders_named(const char* name) noexcept {
  for (const Choice& c : choices) {
    if (std::strcmp(c.coders->name, name) == 0) return c.runs_here() ? c.coders : nullptr;
  }
  return nullptr;
}

const char* vector_line_coders() noexcept {
  return choices[0].coders == &portable_coders ? "" : choices[0].coders->name;
}

}  // namespace veldor
