// Helpers that the encoder, decoder and menu share: the progress meter, the overwrite
// check, the file-name primitives and file sizes.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace veldor {

// Prints the ruler line that heads a progress meter: "0%", 46 dots, "100%".
void print_ruler();

// mode 0 resets the meter (and prints two spaces); any other mode is one tick, and
// every fifth tick prints its mark ("  10%", "  20%", ...).
void update_progress(int mode);

// Before an output file is created: -1 go ahead, 0 leave the file alone. Any existing
// directory entry counts as existing; a batch run without overwrite refuses it.
int ok_to_write(const char* filename);

// Cuts a name after the first dot of its file-name part (adding a dot when it has
// none), ready for a new extension. May make the name one character longer.
void clear_extension(char* filename);
// -1 when the file-name part has no extension (a dot is appended when it has no dot at
// all); 0 when a dot is followed by at least one character.
int no_extension(char* filename);

// The size in bytes of an open file, as stored; the stream's position is kept.
int64_t filesize(Stream& file);

// True when `name` names the same file (device and inode) as the open stream.
bool same_file(const char* name, const Stream& file);

// Appends `suffix` to the name in `buf` (a name buffer); false, with the name left as it
// was, when the result would be longer than the name limit.
bool append_name(char* buf, const char* suffix);
// True when the name is longer than the name limit; prints the message saying so.
bool name_too_long(const char* name);
// The message for a name, given or made, that would be longer than the name limit.
void report_name_too_long();

}  // namespace veldor

namespace veldor {
// The decimal conversion of the options and the number prompts: leading white space,
// one optional sign, digits up to the first other character; no digits give 0. The
// whole value counts: a number too large for 64 bits saturates, so it is out of range.
int64_t decimal_value(const char* text);
}  // namespace veldor
