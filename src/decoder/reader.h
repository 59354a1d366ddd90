// The decoder's reading rules: the begin line, the excess of the first data line, the
// data-line filter and the size of the input.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace veldor {

// Scans for the begin line, loading a table block on the way. 0 with the last component
// of the begin line's name in newfilename (a name buffer; a name over the limit is held
// one character past it); -1 with a message when the file ends first.
int get_outfilename(char* newfilename, Stream& infile);
// Reads the first data line into indata (a line buffer) and returns how many characters
// it carries beyond its expected length (0 or more); -1 at the end of the file or for a
// count character that no table knows (message printed).
int get_excess(Stream& infile, char* indata);
// Reads on to the next data line: 0 with it in indata, 1 for an end line, -1 at the end
// of the file.
int find_good_data_line(Stream& infile, char* indata, int line_excess);
// find_good_data_line for the decode loop, reading lines in place where it can: on 0,
// `line` points at the data line's characters (in the stream's buffer, or in indata) and
// `chars` counts those before its newline; valid until the stream is read again.
int next_data_line(Stream& infile, char* indata, int line_excess, const unsigned char*& line,
                   size_t& chars);
// The characters of a line in indata before its newline (or its terminating zero).
size_t chars_before_newline(const char* indata);
// The input size in stored bytes: one file (-1 when it can't be opened), or with merging
// the sum over NAME.1, NAME.2, ... (the name buffer is rewritten).
int64_t get_size(char* filename);

}  // namespace veldor
