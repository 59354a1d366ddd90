// The tables that the options chose, kept for every run of a pile to start from: a table
// block, or a switch to the xxencode table, holds for its run alone.
#pragma once

#include <array>
#include <cstring>

#include "base/settings.h"
#include "format/tables.h"

namespace veldor {

struct RunTables {
  unsigned char* set = char_set;
  std::array<unsigned char, table_size + 1> ext{};
  std::array<unsigned char, 256> reverse = table;
  int xx = xx_set;
  int ext_on = ext_set;

  RunTables() { std::memcpy(ext.data(), ext_chars, ext.size()); }
  void restore() const {
    char_set = set;
    std::memcpy(ext_chars, ext.data(), ext.size());
    table = reverse;
    xx_set = xx;
    ext_set = ext_on;
  }
};

}  // namespace veldor
