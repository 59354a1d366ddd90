// The overwrite check and the creation of output files: nothing existing is replaced
// without the question, and the look and the create of a new file are one step.
#pragma once

#include <functional>

#include "platform/stream.h"

namespace veldor {

// Before an output file is created: -1 go ahead, 0 leave the file alone. Any existing
// directory entry counts as existing; a batch run without overwrite refuses it.
int ok_to_write(const char* filename);

// Where an output's name came from. A name from a begin line never goes through a link;
// a name the user gave is the user's choice and follows links.
enum class NameFrom { user, begin_line };

// What open_output did.
inline constexpr int output_opened = 0;
inline constexpr int output_refused = -1;  // a link, an input or an existing file (reported)
inline constexpr int output_failed = -2;   // the open failed; the caller reports it

// "Output file NAME is also an input file!": an output would be written over an input.
void report_output_is_input(const char* filename);

// The long form's guard: no output is written over an operand of the run, nor over a file
// that the run has written (with --overwrite too). Off until the first guard_input; then
// open_output refuses such names, and notes each file it opens.
void guard_input(const char* name);
// Notes an output that the run created outside open_output (a split run's worker).
void note_output_written(const char* name);

// Tells whether a name is one of the files the command reads.
using IsInput = std::function<bool(const char* name)>;

// Opens the output `filename` in `mode` ("wt" or "wb") after the checks, in this order: a
// begin-line name that is a link is refused, a name that is an input is refused, an
// existing entry goes through the overwrite check and is replaced only on its yes. A new
// file is created only if the name is still free at that moment; when another program
// took it after the look, the checks run once more.
int open_output(Stream& outfile, const char* filename, const char* mode, const IsInput& is_input,
                NameFrom from);

}  // namespace veldor
