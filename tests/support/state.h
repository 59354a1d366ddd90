// The program-wide state put back as a fresh run starts: the settings and the tables.
// Header only, so that the fuzz targets (which link no test library) share it.
#pragma once

#include <cstring>

#include "base/settings.h"
#include "format/fastpath.h"
#include "format/tables.h"

namespace veldor_test {

// Every setting at its initial value.
inline void reset_settings() {
  using namespace veldor;
  cells_per_line = default_cells_per_line;
  multiple_input = default_multiple_input;
  multiple_output = default_multiple_output;
  overwrite = default_overwrite;
  interactive = default_interactive;
  xx_set = default_xx_set;
  table_output = default_table_output;
  line_count = default_line_count;
  ext_set = default_ext_set;
  max_size = default_max_size;
  write_crc_line = default_write_crc_line;
}

// The settings reset, then the tables as start-up leaves them: the uuencode table in use
// (the xxencode one with `xx`, which also sets xx_set, as -X does), its reverse table,
// ext_chars all zeros, and the vector code where the processor has it.
inline void reset_state(bool xx = false) {
  using namespace veldor;
  reset_settings();
  if (xx) xx_set = flag_on;
  std::memset(ext_chars, 0, sizeof ext_chars);
  build_uu_chars();
  char_set = xx ? xx_chars : uu_chars;
  build_table();
  use_vector_code(true);
}

}  // namespace veldor_test
