// The interactive menu: the screen, the status line and the setting prompts.
#pragma once

namespace veldor {

// Runs the menu until the user leaves it (Esc, "0" or the end of standard input).
void menu();
void show_status_line();
// Asks for the input and output names (name buffers). 0 when both were asked for; -1
// when the input name was empty or a buffer is missing.
int get_filenames(char* infilename, char* outfilename);
void get_cells_per_line();
void get_filesize();

}  // namespace veldor
