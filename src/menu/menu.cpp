// The interactive menu: the screen, the status line and the setting prompts.
#include "menu/menu.h"

#include <cstdint>
#include <cstdio>

#include "base/console.h"
#include "base/settings.h"
#include "base/text.h"
#include "decoder/decoder.h"
#include "encoder/encoder.h"

namespace veldor {
namespace {

// The menu's texts.
constexpr const char* menu_title = "VELDOR MENU";
constexpr const char* menu_encode = "E) Encode file";
constexpr const char* menu_decode = "D) Decode file";
constexpr const char* menu_exit = "0) Exit VELDOR";
constexpr const char* text_on = "ON   ";
constexpr const char* text_off = "OFF  ";
constexpr const char* prompt_infile = "Enter input filename -=> ";
constexpr const char* prompt_outfile = "Enter output filename -=> ";
constexpr const char* cells_rule = "There may not be less than 1 cell or more than 19 on a line.\n";
constexpr const char* prompt_cells = "Enter number of output cells per line, or -1 to abort: ";
constexpr const char* prompt_size = "Enter maximum size for output encoded data, or -1 to abort: ";

// Indents of the menu lines and where the cursor waits for a key.
constexpr int title_indent = 28;
constexpr int item_indent = 26;
constexpr int key_column = 43;
constexpr int key_row = 19;
constexpr int status_column = 1;
constexpr int status_row = 23;

constexpr int key_escape = 27;
constexpr int key_unknown = -1;
constexpr int end_of_input = -1;

const char* on_off(int flag) { return flag ? text_on : text_off; }

void paint_menu() {
  clearscr();
  std::printf("\n\n\n\n");
  std::printf("%*s%s\n\n", title_indent, "", menu_title);
  std::printf("%*s%s\n", item_indent, "", menu_encode);
  std::printf("%*s%s\n\n", item_indent, "", menu_decode);
  std::printf("%*s%s\n\n\n\n\n", item_indent, "", menu_exit);
  std::printf("\n\n\n\n");
  curses_refresh();
  show_status_line();
}

// Carries out the key typed at the menu (upper case): '0' to leave, key_unknown to wait
// for another key, anything else to paint the menu again. A flat switch, one case a key.
int run_choice(int choice, char* infilename, char* outfilename) {
  switch (choice) {
    case 'E':
      if (get_filenames(infilename, outfilename) == 0) encode_file(infilename, outfilename);
      break;
    case 'D':
      if (get_filenames(infilename, outfilename) == 0) decode_file(infilename, outfilename);
      break;
    case 'A':
      multiple_output = ~multiple_output;
      show_status_line();
      break;
    case 'M':
      multiple_input = ~multiple_input;
      show_status_line();
      break;
    case 'S':
      get_filesize();
      break;
    case 'C':
      get_cells_per_line();
      break;
    case 'X':
      // Only the setting: the table in use stays as it is.
      xx_set = ~xx_set;
      show_status_line();
      break;
    case 'T':
      table_output = ~table_output;
      show_status_line();
      break;
    case 'R':
      // An external table is written into the sections; turning R off keeps T.
      ext_set = ~ext_set;
      if (ext_set) table_output = flag_on;
      show_status_line();
      break;
    case 'O':
      overwrite = ~overwrite;
      show_status_line();
      break;
    case key_escape:
    case '0':
      clearscr();
      return '0';
    default:
      std::printf("\a");
      return key_unknown;
  }
  return choice;
}

}  // namespace

void menu() {
  // Name buffers for every run from the menu; the encoder and decoder may write the
  // names they make into outfilename.
  static char infilename[name_buffer_size];
  static char outfilename[name_buffer_size];
  // Keys act as they are typed, from the first screen on.
  KeyReads keys;
  for (;;) {
    paint_menu();
    int choice;
    do {
      moveto(key_column, key_row);
      choice = getcharacter();
      if (choice == end_of_input) {  // no more keys will come: leave as after "0"
        clearscr();
        return;
      }
      choice = run_choice(ascii_upper(choice), infilename, outfilename);
    } while (choice == key_unknown);
    if (choice == '0') return;
  }
}

void show_status_line() {
  moveto(status_column, status_row);
  std::printf("  A-Split = %s", on_off(multiple_output));
  std::printf("M-Merge = %s", on_off(multiple_input));
  std::printf("S-Max file size = %6ld  ", static_cast<long>(max_size));
  std::printf("C-Cells = %2d\n", cells_per_line);
  std::printf("  X-XX set = %s", on_off(xx_set));
  std::printf("T-Write table = %s", on_off(table_output));
  std::printf("R-Ext. set = %s", on_off(ext_set));
  std::printf("O-Overwrite = %s", on_off(overwrite));
  curses_refresh();
}

int get_filenames(char* infilename, char* outfilename) {
  if (!infilename || !outfilename) return -1;
  clearscr();
  std::printf("%s", prompt_infile);
  curses_refresh();
  // The end of input counts as an empty name at either prompt: nothing runs.
  if (!read_line(infilename, name_buffer_size) || infilename[0] == '\0') return -1;
  std::printf("%s", prompt_outfile);
  curses_refresh();
  if (!read_line(outfilename, name_buffer_size)) return -1;
  return 0;
}

void get_cells_per_line() {
  int64_t value = 0;
  do {
    clearscr();
    std::printf("%s", cells_rule);
    std::printf("%s", prompt_cells);
    curses_refresh();
    if (!read_decimal_line(value)) return;  // end of input: setting unchanged
  } while (value == 0 || value > cells_max);
  if (value > 0) cells_per_line = static_cast<int>(value);
}

void get_filesize() {
  int64_t value = 0;
  do {
    clearscr();
    std::printf("%s", prompt_size);
    curses_refresh();
    if (!read_decimal_line(value)) return;  // end of input: setting unchanged
  } while (value == 0 || value > INT32_MAX);
  if (value > 0) max_size = static_cast<int32_t>(value);
}

}  // namespace veldor
