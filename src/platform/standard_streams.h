// Standard input and output as the long form's "-": files to read and write.
#pragma once

#include "platform/os.h"

namespace veldor {

// A file that holds the rest of standard input, to be read from its start: standard input
// itself when it is a regular file read from its start, otherwise a copy of everything
// still to come on it (a pipe, a terminal, a device) in an unnamed temporary file
// (os_unnamed_temporary_file), so that sizes and estimates work as for any file. The
// caller closes it (os_close). no_file with `err` set when standard input cannot be read
// or copied; `copying` then tells whether the temporary file failed (made or written).
FileHandle standard_input_file(int& err, bool& copying);

// The handle of standard output, to open a stream of its own on (Stream::open_handle);
// no_file when standard output was closed as the program started: nothing the user named.
FileHandle standard_output_handle();
// A name that leads to the file on standard output, for telling it from the inputs;
// nullptr where there is none.
const char* standard_output_name();

}  // namespace veldor
