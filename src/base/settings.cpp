// The program-wide settings with their initial values.
#include "base/settings.h"

namespace veldor {

int cells_per_line = 15;
int multiple_input = flag_off;
int multiple_output = flag_off;
int overwrite = flag_off;
int interactive = flag_on;
int xx_set = flag_off;
int table_output = flag_off;
int64_t line_count = 0;
int ext_set = flag_off;
int32_t max_size = 32767;

}  // namespace veldor
