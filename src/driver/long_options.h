// The long form of the command line, for scripts and pipes: its options, usage errors and run.
#pragma once

namespace veldor {

// True when an argument switches the command line to the long form: one that begins with
// "--" (--help and --version have answered before).
bool is_long_form(int argc, char** argv);
// True when `arg` is a long option whose value, not given with "=", is the next argument.
bool takes_next_argument(const char* arg);
// Runs the long form's command line: the exit status, 0 when everything succeeded, 1 when
// anything failed, 2 for a usage error (nothing run).
int run_long_form(int argc, char** argv);

}  // namespace veldor
