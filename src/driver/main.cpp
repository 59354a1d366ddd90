// The program's entry point: options, table set-up, then the commands or the menu; or the
// long form of the command line.
#include <cstdlib>

#include "base/console.h"
#include "base/settings.h"
#include "decoder/decoder.h"
#include "driver/long_options.h"
#include "driver/options.h"
#include "driver/usage.h"
#include "encoder/encoder.h"
#include "format/tables.h"
#include "menu/menu.h"

int main(int argc, char** argv) {
  using namespace veldor;
  console_check_output();
  // --help and --version answer at once, before the screen is cleared and whatever else is given.
  if (int status = help_or_version(argc, argv); status >= 0) return status;
  // An argument that begins with "--" switches the whole command line to the long form.
  if (is_long_form(argc, argv)) return run_long_form(argc, argv);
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
  console_finish();
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
