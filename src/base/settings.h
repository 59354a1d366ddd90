// The program-wide settings through which the user's choices reach every module.
//
// On/off settings hold -1 for on and 0 for off; every test treats any nonzero value as
// on. Options switch them on; the menu flips them by bitwise complement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os.h"

namespace veldor {

inline constexpr int flag_on = -1;
inline constexpr int flag_off = 0;

inline constexpr int cells_min = 1;
inline constexpr int cells_max = 19;
inline constexpr int32_t max_size_option_max = 32767;  // largest -S value

// The settings' initial values, as every run starts; settings.cpp defines the settings
// with them and the tests' state reset uses them too.
inline constexpr int default_cells_per_line = 15;
inline constexpr int default_multiple_input = flag_off;
inline constexpr int default_multiple_output = flag_off;
inline constexpr int default_overwrite = flag_off;
inline constexpr int default_interactive = flag_on;
inline constexpr int default_xx_set = flag_off;
inline constexpr int default_table_output = flag_off;
inline constexpr int64_t default_line_count = 0;
inline constexpr int default_ext_set = flag_off;
inline constexpr int32_t default_max_size = max_size_option_max;
// Outputs expected to reach this many bytes are written by a writer thread. Smaller ones
// finish as soon or sooner without it: the thread's start and its handovers cost about as
// much as they save below some tens of megabytes, more on a busy machine.
inline constexpr int64_t default_write_behind_min = 64 * 1024 * 1024;
// Split runs of inputs from this size on write their sections on worker threads; below it
// the threads' start costs more than they save.
inline constexpr int64_t default_split_threads_min = 1024 * 1024;
// The recovery slices that an encode with --recovery holds in memory at once (D53.8); a
// larger set takes more passes over the input.
inline constexpr int64_t default_recovery_memory = int64_t{64} * 1024 * 1024;
inline constexpr int default_write_crc_line = flag_off;
inline constexpr int default_exact_input_names = flag_off;
inline constexpr int default_dash_is_standard_output = flag_off;

extern int cells_per_line;   // cells per data line the encoder writes, 1 to 19
extern int multiple_input;   // decoding merges NAME.1, NAME.2, ...
extern int multiple_output;  // encoding splits into numbered section files
extern int overwrite;        // replace existing output files without a question
extern int interactive;      // questions and pauses may wait for the user
extern int xx_set;           // xxencode: start-up table, "xxe" extension, no space rule
extern int table_output;     // the encoder writes a table block into every section
extern int64_t line_count;   // the decoder's current input line, for its messages
extern int ext_set;          // the encoder takes its table from TABLE.VDR
extern int32_t max_size;     // most data-line characters in one split section
// Expected output size from which a writer thread writes it; the environment variable
// VELDOR_WRITE_BEHIND_MIN sets it (0: every output), for tests and measurements.
extern int64_t write_behind_min;
// Input size from which a split run writes its section files on worker threads; the
// environment variable VELDOR_SPLIT_THREADS_MIN sets it (0: every split run), for tests
// and measurements.
extern int64_t split_threads_min;
// The bytes of recovery slices held at once (at least one slice); the environment variable
// VELDOR_RECOVERY_MEMORY sets it, for tests and measurements.
extern int64_t recovery_memory;
// The encoder writes the checksum line after the end line (the long form).
extern int write_crc_line;

// The long form's settings; the short form of the command line leaves them as they start.
// The decoder opens its input name as given: no extension is added (the long form).
extern int exact_input_names;
// An output named "-" is standard output (the long form's --output=-).
extern int dash_is_standard_output;
// The name the encoder writes in its begin and section lines, and derives its output names
// from, in place of the input's (the long form's --name); nullptr: the input's own.
extern const char* encode_name;
// While it is not no_file, the open file that the encoder or decoder reads in place of
// opening its input by name (standard input, or its copy): it is read through a handle of
// its own, from its start.
extern FileHandle input_file;

// Longest file name held anywhere; longer ones are refused, never cut.
inline constexpr size_t name_max = 4095;
// A name buffer: a name one character over the limit (to tell it is too long), and room
// for the extension or section number that the file-name helpers append.
inline constexpr size_t name_buffer_size = name_max + 32;

}  // namespace veldor
