// The speed of the GF(2^16) region multiply-add on one core, for each kernel that this
// processor runs: GB/s of source bytes over regions of a few sizes, the best of several
// timed runs of about 0.2 s each. Prints one JSON object; bench/run.py reports it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "format/gf16.h"

namespace {

double gb_per_s(size_t bytes) {
  std::vector<unsigned char> src(bytes), dst(bytes);
  for (size_t i = 0; i < bytes; ++i) src[i] = static_cast<unsigned char>(i * 7 + 3);
  using clock = std::chrono::steady_clock;
  double best = 0;
  uint16_t c = 0x1234;
  for (int run = 0; run < 5; ++run) {
    size_t done = 0;
    const auto start = clock::now();
    double seconds = 0;
    do {
      for (int i = 0; i < 16; ++i) {
        veldor::gf16_multiply_add(dst.data(), src.data(), bytes, c);
        c = static_cast<uint16_t>(c * 31 + 7) | 1;
        done += bytes;
      }
      seconds = std::chrono::duration<double>(clock::now() - start).count();
    } while (seconds < 0.2);
    best = std::max(best, static_cast<double>(done) / seconds / 1e9);
  }
  // Keeps the work from being optimised away.
  if (dst[bytes / 2] == 0x5A && dst[0] == 0xA5) std::fputs("", stderr);
  return best;
}

}  // namespace

int main() {
  const size_t sizes[] = {size_t{16} << 10, size_t{256} << 10, size_t{4} << 20};
  std::printf("{");
  const char* sep = "";
  for (const char* kernel : {"portable", "ssse3", "avx2", "neon"}) {
    if (!veldor::use_gf16_kernel(kernel)) continue;
    std::printf("%s\"%s\": {", sep, kernel);
    const char* inner = "";
    for (size_t bytes : sizes) {
      std::printf("%s\"%zu\": %.2f", inner, bytes, gb_per_s(bytes));
      inner = ", ";
      std::fflush(stdout);
    }
    std::printf("}");
    sep = ", ";
  }
  std::printf("}\n");
  return 0;
}
