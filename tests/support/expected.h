// What the end-to-end tests expect to see, built from the program's documented rules: the
// two built-in character tables and the decoder's progress meter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace veldor_test {

// The uuencode table: the grave accent for 0, then the characters 33 to 95.
inline std::string uu_table() {
  std::string t = "`";
  for (int c = 33; c <= 95; ++c) t += static_cast<char>(c);
  return t;
}
inline const std::string uu = uu_table();
inline const std::string xx = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The progress meter of one decode: a tick each time the input consumed passes another
// fiftieth of the total, a mark for every fifth tick.
class Meter {
 public:
  explicit Meter(int64_t total) : step_(std::max<int64_t>(1, (total + 49) / 50)), next_(step_) {}
  // The marks printed after a decoded line, with `consumed` bytes of input read by then.
  std::string after(int64_t consumed) {
    std::string marks;
    while (consumed > next_) {
      ++ticks_;
      if (ticks_ % 5 == 0) marks += "  " + std::to_string(ticks_ / 5 * 10) + "%";
      next_ += step_;
    }
    return marks;
  }

 private:
  int64_t step_;
  int64_t next_;
  int ticks_ = 0;
};

}  // namespace veldor_test
