// The program-wide settings with their initial values.
#include "base/settings.h"

namespace veldor {

int cells_per_line = default_cells_per_line;
// decode_section_alone turns this on while it reads one section, then restores the earlier value.
int multiple_input = default_multiple_input;
int multiple_output = default_multiple_output;
int overwrite = default_overwrite;
int interactive = default_interactive;
int xx_set = default_xx_set;
int table_output = default_table_output;
// Each decode sets its own starting line before it reads, so this 0 never reaches its messages.
int64_t line_count = default_line_count;
int ext_set = default_ext_set;
int32_t max_size = default_max_size;
// When a checksum line is known to come, the decoder starts its writer from an eighth of this, 8
// MiB by default.
int64_t write_behind_min = default_write_behind_min;
int64_t split_threads_min = default_split_threads_min;
int64_t recovery_memory = default_recovery_memory;
int write_crc_line = default_write_crc_line;
int exact_input_names = default_exact_input_names;
int dash_is_standard_output = default_dash_is_standard_output;
const char* encode_name = nullptr;
FileHandle input_file = no_file;

}  // namespace veldor
