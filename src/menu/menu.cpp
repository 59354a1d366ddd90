// The interactive menu: the screen, the status line and the setting prompts.
#include "menu/menu.h"

namespace veldor {

// Not built yet: the program leaves at once when no command stands on the command line.
void menu() {}

}  // namespace veldor
