// What the tests expect to see, built from the program's documented rules: the two
// built-in character tables, data lines coded by hand, and the decoder's progress meter.
#pragma once

#include <algorithm>
#include <cstddef>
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

// Three bytes as one cell of four characters of `table`: 6 bits each, the first byte's
// high bits first.
inline std::string cell(const std::string& table, unsigned char b0, unsigned char b1,
                        unsigned char b2) {
  std::string c;
  c += table[b0 >> 2];
  c += table[((b0 & 0x03) << 4) | (b1 >> 4)];
  c += table[((b1 & 0x0F) << 2) | (b2 >> 6)];
  c += table[b2 & 0x3F];
  return c;
}

// The data line, without its newline, for the first n bytes (at most 63) at `bytes`: the
// count character and (n + 2) / 3 cells. The last cell also codes the pad bytes that stand
// behind the data, so `bytes` must be readable up to the next multiple of three.
inline std::string data_line(const unsigned char* bytes, size_t n, const std::string& table = uu) {
  std::string line(1, table[n]);
  for (size_t i = 0; i < n; i += 3) line += cell(table, bytes[i], bytes[i + 1], bytes[i + 2]);
  return line;
}

// The data line for `bytes`, with zero pad bytes.
inline std::string data_line(const std::string& bytes, const std::string& table = uu) {
  const std::string padded = bytes + std::string(2, '\0');
  return data_line(reinterpret_cast<const unsigned char*>(padded.data()), bytes.size(), table);
}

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
