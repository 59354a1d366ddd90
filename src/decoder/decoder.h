// The decoder: one section file, or a merged run of numbered ones, to the original bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/stream.h"

namespace veldor {

// Decodes tempfilename (NAME and NAME. get the default extension; merging reads NAME.1,
// NAME.2, ...). An empty outfilename (a name buffer) is filled with the begin line's
// name. 0 on success, -1 on any failure.
int decode_file(const char* tempfilename, char* outfilename);

// A stretch of a file that an assembled run reads as a section file of its own.
struct SectionRange {
  const char* name = nullptr;  // the file it lies in, as the messages name it
  FileHandle file = no_file;   // that file, already open (standard input's copy), or no_file
  int64_t start = 0;           // its stored bytes [start, end)
  int64_t end = 0;
  int64_t first_line = 1;  // the file's line number at start
  bool crc_line = false;   // a checksum line follows an end line in it (D51)
};
// Decodes `count` stretches as the section files of one run, in order: merged as
// decode_file merges numbered files when multiple_input is on (each stretch is the section
// its place calls for), or one stretch as a single file when it is off. Each failure names
// the stretch's file and line: "NAME:LINE: ". 0 on success, -1 on any failure.
int decode_sections(const SectionRange* ranges, size_t count, char* outfilename);

// ---- A protected run's sections, one at a time (the rebuild) ---------------------------

// What decode_section_alone found in a section.
struct SectionAlone {
  bool whole = false;  // every check passed, up to its END cut line or its end line
  bool over = false;   // it stopped with more than `most` bytes decoded
  int error = 0;       // errno of an open or read of the file that failed (0: none did)
  size_t bytes = 0;    // decoded, in the caller's buffer
  int excess = 0;      // a first section: the excess of its first data line
  bool begin = false;  // it held a begin line, of this name (its last component)
  std::string name;
  int64_t size_header = -1;  // a first section's size header
  bool end_line = false;     // the end line stands in it
  bool crc_line = false;     // and a checksum line after it (D51), giving crc
  uint32_t crc = 0;
};
// Decodes the stretch `range` on its own, as a section of a merged run and silently, into
// `out` from its start (grown as needed; more than `most` bytes is a failure): a first
// section from its begin line, whose table block it loads as a decode does, a later one
// with the first one's `excess`. False when the section could not be read whole or
// failed any check of the merge (what was found so far is in `found`).
bool decode_section_alone(const SectionRange& range, bool first, int excess, size_t most,
                          std::vector<unsigned char>& out, SectionAlone& found);

// Creates the output of an assembled run that decode_sections does not decode (a rebuilt
// one): `outfilename` as given (a name buffer), or when it is empty `begin_name` after the
// checks that a begin line's name passes; an existing file, a link or an input refused as
// a decode refuses them. True when `out` is open for writing (binary).
bool create_assembled_output(Stream& out, char* outfilename, const char* begin_name);

}  // namespace veldor
