// The command line: the options pass and the command scan.
#pragma once

namespace veldor {

inline constexpr int action_none = 0;
inline constexpr int action_encode = 1;
inline constexpr int action_decode = 2;

// Applies every option of the command line to the settings. Returns 0.
int get_parameters(int argc, char** argv);
// Applies the tuning that the environment sets (VELDOR_WRITE_BEHIND_MIN,
// VELDOR_SPLIT_THREADS_MIN and VELDOR_READ_AHEAD_MIN, byte counts),
// for tests and measurements; anything that is not a plain number is ignored.
void read_tuning();
// The next encode (1) or decode (2) command, its file name copied into infilename (a
// name buffer; a name over the limit is copied one character past it, so that the
// command refuses it); 0 when no command is left.
int process_command_line(int argc, char** argv, char* infilename);

}  // namespace veldor
