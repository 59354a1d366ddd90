// A test-only front end: the described command line, run as the program runs it, with the
// encoder's checksum line turned on (write_crc_line), which only code can turn on. The
// tests make files with checksum lines through it, for the decoder and the peer tools.
#include <cstdlib>

#include "base/console.h"
#include "base/settings.h"
#include "decoder/decoder.h"
#include "driver/options.h"
#include "encoder/encoder.h"
#include "format/tables.h"

int main(int argc, char** argv) {
  using namespace veldor;
  console_init();
  get_parameters(argc, argv);
  read_tuning();
  write_crc_line = flag_on;
  if (xx_set) char_set = xx_chars;
  build_uu_chars();
  build_table();
  static char infilename[name_buffer_size];
  static char outfilename[name_buffer_size];
  bool failed = false;
  for (;;) {
    const int action = process_command_line(argc, argv, infilename);
    if (action == action_none) break;
    outfilename[0] = '\0';
    const int result = action == action_encode ? encode_file(infilename, outfilename)
                                               : decode_file(infilename, outfilename);
    if (result != 0) failed = true;
  }
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
