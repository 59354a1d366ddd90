// The decoder: one section file, or a merged run of numbered ones, to the original bytes.
#pragma once

namespace veldor {

// Decodes tempfilename (NAME and NAME. get the default extension; merging reads NAME.1,
// NAME.2, ...). An empty outfilename (a name buffer) is filled with the begin line's
// name. 0 on success, -1 on any failure.
int decode_file(const char* tempfilename, char* outfilename);

}  // namespace veldor
