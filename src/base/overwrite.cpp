// The overwrite check: asked before an output file replaces an existing entry.
#include "base/overwrite.h"

#include <cstdio>

#include "base/console.h"
#include "base/settings.h"
#include "base/text.h"
#include "platform/file_facts.h"

namespace veldor {

int ok_to_write(const char* filename) {
  if (!entry_exists(filename)) return -1;
  if (overwrite) return -1;
  std::printf("\n  File %s already exists.  ", filename);
  curses_refresh();
  if (!interactive) return 0;
  std::printf("Overwrite? (N/y) ");
  curses_refresh();
  int answer;
  do {
    int c = getcharacter();
    if (c < 0) {  // end of input: no
      answer = 'N';
      break;
    }
    answer = ascii_upper(c);
  } while (answer != 'Y' && answer != 'N');
  std::printf("\n");
  curses_refresh();
  return answer == 'Y' ? -1 : 0;
}

}  // namespace veldor
