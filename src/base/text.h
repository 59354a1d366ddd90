// Text helpers of the options and prompts: decimal conversion, letter case.
#pragma once

#include <cstdint>

namespace veldor {

// Leading white space, one optional sign, digits up to the first other character; no
// digits give 0. The whole value counts: a number too large for 64 bits saturates, so it
// is out of range.
int64_t decimal_value(const char* text);

// The same conversion over a text that arrives one character at a time, such as a typed
// line of any length: only the characters that can still change the value are looked at,
// so nothing needs to be kept.
class DecimalScan {
 public:
  void add(char c);
  // True once a character ended the number: later ones cannot change it.
  bool finished() const { return stage_ == Stage::finished; }
  int64_t value() const { return negative_ ? -value_ : value_; }

 private:
  enum class Stage { leading, digits, finished };
  Stage stage_ = Stage::leading;
  bool negative_ = false;
  int64_t value_ = 0;
};

// The upper-case form of an ASCII letter; any other character as it is (-1 too).
constexpr int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace veldor
