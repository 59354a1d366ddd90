// The decoder: one section file, or a merged run of numbered ones, to the original bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os.h"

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
};
// Decodes `count` stretches as the section files of one run, in order: merged as
// decode_file merges numbered files when multiple_input is on (each stretch is the section
// its place calls for), or one stretch as a single file when it is off. Each failure names
// the stretch's file and line: "NAME:LINE: ". 0 on success, -1 on any failure.
int decode_sections(const SectionRange* ranges, size_t count, char* outfilename);

}  // namespace veldor
