// Times the assembly index over a pile: every operand read once and its sections found,
// then grouped into runs. Prints one line of figures as JSON for bench/index.py.
// Usage: veldor_index_bench FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "decoder/index.h"
#include "decoder/runs.h"
#include "format/tables.h"

namespace {

// Heap in use, where the C library tells it.
long long heap_in_use() {
#if defined(__GLIBC__)
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);  // small blocks and mapped ones
#else
  return -1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veldor;
  build_uu_chars();
  build_table();
  const long long heap_before = heap_in_use();
  const auto start = std::chrono::steady_clock::now();
  long long bytes = 0;
  Index index;
  for (int i = 1; i < argc; ++i) {
    if (index.add_file(argv[i]) != Index::Read::done) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], std::strerror(index.error_number()));
      return 1;
    }
  }
  const auto indexed = std::chrono::steady_clock::now();
  const std::vector<Run> runs = group_runs(index);
  const auto grouped = std::chrono::steady_clock::now();
  for (const IndexedSection& s : index.sections()) bytes = std::max<long long>(bytes, s.end);
  size_t complete = 0;
  for (const Run& run : runs) complete += run.verdict == RunVerdict::complete;
  const long long heap = heap_in_use() - heap_before;
  const double index_s = std::chrono::duration<double>(indexed - start).count();
  const double group_s = std::chrono::duration<double>(grouped - indexed).count();
  std::printf(
      "{\"operands\": %d, \"sections\": %zu, \"runs\": %zu, \"complete\": %zu, "
      "\"index_s\": %.6f, \"group_s\": %.6f, \"heap_bytes\": %lld, \"section_bytes\": %zu}\n",
      argc - 1, index.sections().size(), runs.size(), complete, index_s, group_s, heap,
      sizeof(IndexedSection));
  return complete == runs.size() ? 0 : 1;
}
