// Numbered files measured as jobs on the pool (platform/pool.h). Nothing here prints or
// decides anything.
#pragma once

#include <cstdint>
#include <functional>

namespace veldor {

// What was measured of files first, first + 1, ...: how many of them in a row, the sum of
// their sizes and the largest.
struct Measures {
  int64_t files = 0;
  int64_t total = 0;
  int64_t largest = 0;
};
// Measures files from `first` on, in a row up to the first for which `size_of` gives -1, on
// the calling thread and up to `threads` - 1 jobs of the pool beside it. `size_of` runs on
// them, also for a few files past that first one, so it may only read what does not change
// while they run, and must change nothing itself.
Measures measure_in_parallel(int64_t first, unsigned threads,
                             const std::function<int64_t(int64_t index)>& size_of);

}  // namespace veldor
