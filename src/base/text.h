// Text helpers of the options and prompts: decimal conversion, letter case.
#pragma once

#include <cstdint>

namespace veldor {

// Leading white space, one optional sign, digits up to the first other character; no
// digits give 0. The whole value counts: a number too large for 64 bits saturates, so it
// is out of range.
int64_t decimal_value(const char* text);

// The upper-case form of an ASCII letter; any other character as it is (-1 too).
constexpr int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace veldor
