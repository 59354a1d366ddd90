// The encoder: one input file to one section file, or to a run of numbered sections.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace veldor {

// What encode_block reports about the section it wrote.
inline constexpr int block_full = 0;     // size limit reached; the input may hold more
inline constexpr int block_done = -1;    // the input ended; the trailer is written
inline constexpr int block_failed = -2;  // a write or a read failed (reported); no trailer

// Encodes infilename. An empty outfilename (a name buffer) is filled with the derived
// name; in split mode it ends up holding the last section's name. 0 on success, -1 on
// any failure.
int encode_file(const char* infilename, char* outfilename);

// Writes the encoded part of one section: the begin line (section 1), data lines, and
// the trailer when the input ends.
int encode_block(Stream& infile, Stream& outfile, const char* infilename, const char* outfilename,
                 int section, int64_t two_percent);

}  // namespace veldor
