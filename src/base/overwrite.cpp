// The overwrite check and the creation of output files: nothing existing is replaced
// without the question, and the look and the create of a new file are one step.
#include "base/overwrite.h"

#include <cstdio>

#include "base/console.h"
#include "base/settings.h"
#include "base/text.h"
#include "platform/file_facts.h"

namespace veldor {
namespace {

// The texts of the overwrite check and of the output checks.
constexpr const char* exists_message = "\n  File %s already exists.  ";
constexpr const char* question = "Overwrite? (N/y) ";
constexpr const char* also_input_message = "\nOutput file %s is also an input file!\n";
constexpr const char* link_message = "Output file %s is a symbolic link!\n";

// How many times the name is looked at before a clash at the create refuses.
constexpr int looks = 2;

// The existing output (after ok_to_write's yes) replaced: through links only for a name
// the user gave.
int open_replacing(Stream& outfile, const char* filename, const char* mode, unsigned links) {
  if (outfile.open(filename, mode, links) == 0) return output_opened;
  if (links != 0 && outfile.name_is_link()) {  // a link was planted after the look
    say(link_message, filename);
    return output_refused;
  }
  return output_failed;
}

// The overwrite check for a name found taken: -1 replace it, 0 leave it alone.
int ask_to_replace(const char* filename) {
  if (overwrite) return -1;
  say(exists_message, filename);
  if (!interactive) return 0;
  say("%s", question);
  int answer;
  do {
    int c = getcharacter();
    if (c < 0) {  // end of input: no
      answer = 'N';
      break;
    }
    answer = ascii_upper(c);
  } while (answer != 'Y' && answer != 'N');
  say("\n");
  return answer == 'Y' ? -1 : 0;
}

}  // namespace

int ok_to_write(const char* filename) {
  return entry_exists(filename) ? ask_to_replace(filename) : -1;
}

int open_output(Stream& outfile, const char* filename, const char* mode, const IsInput& is_input,
                NameFrom from) {
  const unsigned links = from == NameFrom::begin_line ? Stream::no_follow : 0;
  for (int look = 0; look < looks; ++look) {
    if (links != 0 && entry_is_link(filename)) {
      say(link_message, filename);
      return output_refused;
    }
    if (is_input(filename)) {
      say(also_input_message, filename);
      return output_refused;
    }
    if (overwrite || entry_exists(filename)) {
      if (!ask_to_replace(filename)) return output_refused;
      return open_replacing(outfile, filename, mode, links);
    }
    if (outfile.open(filename, mode, Stream::create_new | links) == 0) return output_opened;
    if (!outfile.name_taken()) return output_failed;
    // Another program created the name after the look: look again.
  }
  say(exists_message, filename);
  return output_refused;
}

}  // namespace veldor
