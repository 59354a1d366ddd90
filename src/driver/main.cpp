// The program's entry point: options, table set-up, then the commands or the menu.
#include <cstdlib>

#include "base/console.h"
#include "base/settings.h"
#include "decoder/decoder.h"
#include "driver/options.h"
#include "driver/usage.h"
#include "encoder/encoder.h"
#include "format/tables.h"
#include "menu/menu.h"

int main(int argc, char** argv) {
  using namespace veldor;
  console_check_output();
  // D40: these answer at once, before the screen is cleared and whatever else is given.
  if (int status = help_or_version(argc, argv); status >= 0) return status;
  console_init();
  clearscr();
  get_parameters(argc, argv);
  read_tuning();
  if (xx_set) char_set = xx_chars;
  build_uu_chars();
  build_table();

  static char infilename[name_buffer_size];
  static char outfilename[name_buffer_size];
  bool failed = false;
  for (;;) {
    int action = process_command_line(argc, argv, infilename);
    if (action == action_none) break;
    outfilename[0] = '\0';
    int result = action == action_encode ? encode_file(infilename, outfilename)
                                         : decode_file(infilename, outfilename);
    if (result != 0) failed = true;
  }
  if (interactive) menu();
  // Lost messages make a failed run too, whatever the commands did.
  if (console_output_lost()) failed = true;
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
