// The text helpers: the decimal conversion of the options and prompts.
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace veldor;

TEST(DecimalValue, StandardConversion) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const std::vector<Case> cases = {
      {"12", 12}, {"12abc", 12}, {"  7", 7}, {"\t\n 9", 9},    {"+5", 5},
      {"-3", -3}, {"-0", 0},     {"", 0},    {"x12", 0},       {"+-5", 0},
      {"- 5", 0}, {" 1 2", 1},   {"007", 7}, {"32767", 32767}, {"65537", 65537},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_value(c.text), c.value) << c.text;
  // Too many digits for any range: still a huge value of the right sign, never a wrap.
  EXPECT_GT(decimal_value("99999999999999999999999999"), INT64_C(100000000000000000));
  EXPECT_LT(decimal_value("-99999999999999999999999999"), -INT64_C(100000000000000000));
  EXPECT_GT(decimal_value("18446744073709551617"), 32767);  // 2^64 + 1
}

}  // namespace
