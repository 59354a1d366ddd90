// Text helpers of the options and prompts: decimal conversion, letter case.
#include "base/text.h"

#include <cctype>

namespace veldor {
int64_t decimal_value(const char* text) {
  constexpr int64_t limit = INT64_MAX / 10 - 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  while (std::isdigit(*p)) {
    if (value < limit) value = value * 10 + (*p - '0');
    ++p;
  }
  return negative ? -value : value;
}
}  // namespace veldor
