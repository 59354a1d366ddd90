// Text helpers of the options and prompts: decimal conversion, letter case.
#include "base/text.h"

#include <cctype>

namespace veldor {

void DecimalScan::add(char c) {
  // Past this value one more digit could overflow: the value stays there, out of range.
  constexpr int64_t limit = INT64_MAX / 10 - 1;
  const int u = static_cast<unsigned char>(c);
  if (stage_ == Stage::leading) {
    if (std::isspace(u)) return;
    stage_ = Stage::digits;
    if (c == '+' || c == '-') {
      negative_ = c == '-';
      return;
    }
  }
  if (stage_ != Stage::digits) return;
  if (!std::isdigit(u)) {
    stage_ = Stage::finished;
    return;
  }
  if (value_ < limit) value_ = value_ * 10 + (u - '0');
}

int64_t decimal_value(const char* text) {
  DecimalScan scan;
  for (const char* p = text; *p != '\0' && !scan.finished(); ++p) scan.add(*p);
  return scan.value();
}

}  // namespace veldor
