// The runs of an indexed pile: its sections grouped into the files they make, in number
// order, with identical copies kept once, and whether each run can be decoded; and the
// texts that say which runs a pile holds and what is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/index.h"

namespace veldor {

// What keeps a run from being decoded; the first of them that applies, in this order.
enum class RunVerdict {
  complete,
  conflict,       // two different copies of one number (`number`)
  missing,        // numbers below the highest are missing
  no_begin,       // number 1 holds no begin line
  end_too_early,  // the end line stands in `number`, before `next`
  no_end,         // the highest number holds no end line
  peer_no_end,    // a peer's section without its end line
};

struct Run {
  enum class Kind : uint8_t { split, single, peer };
  Kind kind = Kind::split;
  NameId name = no_name;  // the name field; a peer's: its begin line's name
  int64_t total = 0;
  // The sections kept, one for each number, in number order (places in the index's list).
  std::vector<uint32_t> sections;
  size_t first = 0;  // the place of its first section in the pile, copies included
  RunVerdict verdict = RunVerdict::complete;
  int64_t number = 0;  // conflict: its number; end_too_early: the section with the end line
  int64_t next = 0;    // end_too_early: the next section present after it
};

// Which rule D22 applies to the "end" lines of a run whose number 1 (or single section) is
// `first`. The default reads the table block of `first` when it holds a whole one, the
// table in use otherwise, and the excess of its first data line.
using EndJudge = EndRule (*)(const Index& index, const IndexedSection& first);
EndRule run_end_rule(const Index& index, const IndexedSection& first);

// Groups the pile's sections into runs and judges each (D45.2, D45.3), in the order of the
// first section of each run in the pile.
std::vector<Run> group_runs(const Index& index, EndJudge judge = run_end_rule);

// ---- Texts -------------------------------------------------------------------------------

// A name as the messages show it: control characters (codes 0 to 31 and 127) as "?".
std::string shown_name(std::string_view name);
// Appends the numbers from `from` to `to` as the texts list them, after ", " when `text`
// holds some already: "3", "5, 6", three or more in a row as a range "8 to 10".
void append_numbers(std::string& text, int64_t from, int64_t to);
// The numbers from 1 to the highest that a run lacks, as "3, 5, 6, 8 to 10".
std::string missing_numbers(const Index& index, const Run& run);
// Why a run cannot be decoded, as one line without "veldor: " and line end: "NAME:
// sections 3, 7 to 9 missing (6 found, highest 10)" and the others; "" for a complete run.
std::string run_failure(const Index& index, const Run& run);
// The line of `--list` for a run, without its line end.
std::string list_line(const Index& index, const Run& run);
// The failure of operands that hold no section at all.
std::string no_section_failure();
// The failure of `--output` over operands that hold `files` files to write.
std::string output_count_failure(size_t files);
// What stands before a failure met while a section is decoded: "OPERAND:LINE: ".
std::string decode_failure_prefix(std::string_view operand, int64_t line);

}  // namespace veldor
