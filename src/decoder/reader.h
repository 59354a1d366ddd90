// The decoder's reading rules: the begin line, the excess of the first data line, the
// data-line filter with the checks of the program's own frame, and the size of the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/layout.h"
#include "platform/stream.h"

namespace veldor {

// What the data-line search found.
inline constexpr int line_data = 0;         // a data line
inline constexpr int line_end = 1;          // the end line
inline constexpr int line_eof = -1;         // the end of the file
inline constexpr int line_read_error = -2;  // a read failed: never an end
// Merging, what the frame shows inside a file once its data have begun (D49, D50):
inline constexpr int line_section = 2;    // a section begins here: frame.part_line is its own
inline constexpr int line_cut_short = 3;  // a BEGIN cut line after data lines, no END between
inline constexpr int line_damaged = 4;    // a data line after a damaged one: frame.damaged_line

// The fields of a section line: "NAME   section N/T  VELDOR ...".
struct SectionLine {
  bool valid = false;  // its number and total could be read
  int64_t number = 0;
  int64_t total = 0;
  char name[line_buffer_size] = {};  // the name field, trailing blanks removed
};

// What the reader has seen of the program's own frame in the section file it reads; a
// fresh one for every file. With merging, the cut lines, section lines and table blocks
// it names are never data.
struct SectionFrame {
  bool in_data = true;             // false from an END cut line to the next BEGIN cut line
  bool open_cut = false;           // a BEGIN cut line not yet followed by an END cut line
  bool after_begin_cut = false;    // the line just read was a BEGIN cut line
  bool found_data = false;         // the file's first data line (or end line) was found
  bool seen_section_line = false;  // a section line came before it
  SectionLine counting;            // the last section line before it
  // A section that begins inside the file, after its first data line (D49): the last
  // section line since the END cut line before it.
  bool seen_part_line = false;
  SectionLine part_line;
  // The section being read (D50): data lines read and no END cut line since, the length of
  // its first data line (newline counted; 0 before it), and the number of a line passed
  // over after it that looks like a damaged data line (0 when none).
  bool section_data = false;
  int64_t first_length = 0;
  int64_t damaged_line = 0;
  bool end_line_whole = true;  // the end line was read to its newline in one piece
  int64_t size_header = -1;    // first file: the decoded size in its size header
  bool table_failed = false;   // first file: its table block was refused
};

// Scans for the begin line, loading a table block on the way and noting the frame. 0 with
// the last component of the begin line's name in newfilename (a name buffer; a name over
// the limit is held one character past it); -1 with a message when the file ends first;
// line_read_error when a read failed (no message).
int get_outfilename(char* newfilename, Stream& infile, SectionFrame& frame);
// Reads the first data line into indata (a line buffer) and returns how many characters
// it carries beyond its expected length (0 or more); -1 at the end of the file or for a
// count character that no table knows (message printed); line_read_error.
int get_excess(Stream& infile, char* indata);
// Reads on to the next data line: line_data with it in indata, line_end, line_eof,
// line_read_error, or merging line_section, line_cut_short or line_damaged.
int find_good_data_line(Stream& infile, char* indata, int line_excess, SectionFrame& frame);
// find_good_data_line for the decode loop, reading lines in place where it can: on
// line_data, `line` points at the data line's characters (in the stream's buffer, or in
// indata) and `chars` counts those before its newline; valid until the stream is read
// again.
int next_data_line(Stream& infile, char* indata, int line_excess, SectionFrame& frame,
                   const unsigned char*& line, size_t& chars);
// Marks the first data line of the first section file, which get_excess read, as the
// section's first: `length` counts its characters, newline included.
void note_first_data_line(SectionFrame& frame, size_t length);
// After the end line: reads the line that follows (all of its pieces) and, when it is a
// checksum line (D51), gives its CRC-32 in crc: 1 when it is one, 0 when not (or at the
// end of the file), line_read_error.
int read_checksum_line(Stream& infile, const SectionFrame& frame, uint32_t& crc);
// True when a frame line could pass for a clean data line in the table in use (it holds
// both the space and "e"), so that merging must judge every line one by one.
bool frame_may_pass_as_data();
// The characters of a line in indata before its newline (or its terminating zero).
size_t chars_before_newline(const char* indata);
// What get_size measured of a merge's section files.
struct SectionSizes {
  int64_t files = 0;    // NAME.1 to NAME.files were measured
  int64_t largest = 0;  // the largest of them, in stored bytes
};
// The input size in stored bytes: one file (-1 when it can't be opened), or with merging
// the sum over NAME.1, NAME.2, ... up to the first that can't be opened for reading or is
// no regular file (the name buffer is rewritten), and then what `sizes` holds.
int64_t get_size(char* filename, SectionSizes* sizes = nullptr);

}  // namespace veldor
