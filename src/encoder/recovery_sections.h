// Recovery sections of a split run (D53): the slices that the sections are cut to, and the
// PAR 2.0 recovery files and index written as section files once the data sections are out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veldor {

// The slices of one operand.
struct RecoverySlices {
  int64_t lines = 0;        // k: data lines of every full section; 0 when none fits
  uint64_t slice_size = 0;  // S: the input bytes of one slice, a multiple of 4
  uint64_t slices = 0;      // s: slices of the input (0 for an empty one)
  uint32_t recovery = 0;    // R: recovery sections
};

// The name that the PAR 2.0 packets give the protected file: the begin line's name after
// its last "/" or "\", as a decode names its output.
std::string protected_name(const char* written);

// k: the most data lines of a section such that a slice is a multiple of 4 bytes and a
// recovery section (one slice and its packets, for a protected name of `name_length`
// bytes) fits `size` characters of data lines with `cells` cells a line; 0 when none.
int64_t recovery_lines(int cells, int64_t size, size_t name_length);
// The smallest size setting that gives at least `lines` lines (a multiple of the step).
int64_t recovery_size_for(int cells, int64_t lines, size_t name_length);
// The smallest size setting whose slices cut an input of `in_size` bytes into at most
// par2_most_slices slices.
int64_t recovery_size_for_input(int cells, int64_t in_size, size_t name_length);

// The slices of an input of `in_size` bytes with `percent` percent of recovery.
RecoverySlices recovery_slices(int cells, int64_t size, size_t name_length, int64_t in_size,
                               int percent);

// Encodes one operand as encode_file does, its data sections cut to slices, then writes
// its recovery sections BASE.r1 ... and its index run BASE.p1 ... (none for an empty
// input). Nothing of the recovery is written unless every data section was and the input
// read back whole is the input encoded. 0 on success, -1 on any failure (reported).
int encode_with_recovery(const char* infilename, char* outfilename, int percent);

}  // namespace veldor
