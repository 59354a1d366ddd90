// The overwrite check: asked before an output file replaces an existing entry.
#pragma once

namespace veldor {

// Before an output file is created: -1 go ahead, 0 leave the file alone. Any existing
// directory entry counts as existing; a batch run without overwrite refuses it.
int ok_to_write(const char* filename);

}  // namespace veldor
