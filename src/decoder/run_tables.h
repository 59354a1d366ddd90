// The tables that the options chose, kept for every run of a pile to start from (a table
// block, or a switch to the xxencode table, holds for its run alone), and a run decoded
// from them.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "decoder/decoder.h"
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

// Decodes the stretches of one run as decode_sections does, from the tables the options
// chose: the program's own sections by the merge's rules, a peer's as a single file.
inline int decode_run_sections(const std::vector<SectionRange>& ranges, bool peer,
                               char* outfilename, const RunTables& tables) {
  tables.restore();
  multiple_input = peer ? flag_off : flag_on;
  const int result = decode_sections(ranges.data(), ranges.size(), outfilename);
  multiple_input = flag_off;
  return result;
}

}  // namespace veldor
