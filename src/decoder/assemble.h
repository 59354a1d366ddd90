// The long form's decode: its operands read as one pile of text, the runs in it found and
// each complete one decoded to a file of its own, or listed.
#pragma once

#include <vector>

#include "platform/os.h"

namespace veldor {

// One operand of the pile.
struct PileOperand {
  const char* name;           // as given, and as the messages name it
  FileHandle file = no_file;  // standard input's file ("-"), or no_file: open `name`
};

// Indexes the operands, groups their sections into runs and decodes every complete run
// (to `output` when it is not nullptr: the pile must hold one file then), reporting each
// run that can't be decoded; with `list`, writes one line a run on standard output
// instead and no file. 0 when everything succeeded (every run could be decoded), else 1.
int assemble(const std::vector<PileOperand>& operands, const char* output, bool list);

}  // namespace veldor
