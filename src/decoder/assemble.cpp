// The long form's decode: its operands read as one pile of text, the runs in it found and
// each complete one decoded to a file of its own, or listed.
#include "decoder/assemble.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/settings.h"
#include "decoder/decoder.h"
#include "decoder/index.h"
#include "decoder/rebuild.h"
#include "decoder/run_tables.h"
#include "decoder/runs.h"
#include "format/tables.h"
#include "platform/stream.h"

namespace veldor {
namespace {

constexpr const char* no_input_message = "Unable to open input file %s!\n";
constexpr const char* read_error_message = "Error reading input file %s\n";

// Reports how reading an operand into the index went; false when it failed.
bool reported(Index::Read read, int err, const char* name) {
  switch (read) {
    case Index::Read::done:
      return true;
    case Index::Read::cannot_open:
      report(err, no_input_message, name);
      break;
    case Index::Read::not_a_file:  // as the decoder reports it (D10)
      report(0, no_input_message, name);
      break;
    case Index::Read::read_failed:
      report(err, read_error_message, name);
      break;
  }
  return false;
}

// Reads every operand into the index, the files between two standard inputs together;
// false when any of them could not be read whole (reported; the sections found before a
// failed read are kept). `any_read`: some operand was read, whole or in part.
bool index_pile(Index& index, const std::vector<PileOperand>& operands, bool& any_read) {
  bool ok = true;
  any_read = false;
  std::vector<const char*> files;
  std::vector<Index::Read> reads;
  std::vector<int> errors;
  auto add_files = [&] {
    index.add_files(files, reads, errors);
    for (size_t i = 0; i < files.size(); ++i) {
      if (!reported(reads[i], errors[i], files[i])) ok = false;
      if (reads[i] == Index::Read::done || reads[i] == Index::Read::read_failed) any_read = true;
    }
    files.clear();
  };
  for (const PileOperand& operand : operands) {
    if (operand.file == no_file) {
      files.push_back(operand.name);
      continue;
    }
    add_files();
    Stream in;
    if (in.open_handle(operand.file, "rt") != 0) {
      report(in.error_number(), read_error_message, operand.name);
      ok = false;
      continue;
    }
    const Index::Read read = index.add(in, operand.name);
    if (!reported(read, index.error_number(), operand.name)) ok = false;
    any_read = true;
  }
  add_files();
  return ok;
}

// What is left to do for a run once the pile is indexed: its failure's line, or the
// stretches of its sections in number order to decode.
struct RunJob {
  std::string failure;
  bool peer = false;
  std::vector<SectionRange> ranges;
};

// The pile's operand of each of the index's operands: the index numbers those it could
// open, in the pile's order.
std::vector<const PileOperand*> pile_operands(const Index& index,
                                              const std::vector<PileOperand>& operands) {
  std::vector<const PileOperand*> of(index.operands(), &operands.front());
  size_t j = 0;
  for (size_t i = 0; i < index.operands(); ++i) {
    while (j < operands.size() && index.operand(static_cast<uint32_t>(i)) != operands[j].name) ++j;
    if (j == operands.size()) break;  // not reached: every name came from the pile in order
    of[i] = &operands[j++];
  }
  return of;
}

RunJob job_of(const Index& index, const Run& run, const std::vector<const PileOperand*>& operands) {
  RunJob job;
  if (run.verdict != RunVerdict::complete) {
    job.failure = run_failure(index, run);
    return job;
  }
  job.peer = run.kind == Run::Kind::peer;
  job.ranges.reserve(run.sections.size());
  for (const uint32_t i : run.sections)
    job.ranges.push_back(range_of(index.sections()[i], operands));
  return job;
}

// Decodes one complete run from its sections' stretches; 0 when it succeeded.
int decode_run(const RunJob& job, const char* output, const RunTables& tables) {
  static char outfilename[name_buffer_size];
  std::snprintf(outfilename, sizeof outfilename, "%s", output != nullptr ? output : "");
  return decode_run_sections(job.ranges, job.peer, outfilename, tables);
}

}  // namespace

int assemble(const std::vector<PileOperand>& operands, const char* output, bool list) {
  // The index stays for the runs that recovery sets protect; the others need far less of it.
  Index index;
  bool any_read = false;
  bool failed = !index_pile(index, operands, any_read);
  const std::vector<Run> runs = group_runs(index);
  if (runs.empty()) {
    // Operands that could not be read have said so.
    if (any_read) report(0, "%s\n", no_section_failure().c_str());
    return 1;
  }
  const std::vector<const PileOperand*> of = pile_operands(index, operands);
  const RunTables tables;
  const PileSets sets(index, runs, of, tables);
  if (list) {
    for (size_t r = 0; r < runs.size(); ++r) {
      if (sets.carries_set(r)) continue;
      const bool is_protected = !sets.candidates(r).empty();
      const std::string line = (is_protected ? protected_list_line(index, runs[r], sets, r)
                                             : list_line(index, runs[r])) +
                               "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      if (runs[r].verdict != RunVerdict::complete &&
          !(is_protected && protected_list_rebuildable(index, runs[r], sets, r)))
        failed = true;
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
  }
  size_t files = 0;
  for (size_t r = 0; r < runs.size(); ++r) files += sets.carries_set(r) ? 0 : 1;
  if (output != nullptr && files != 1) {
    report(0, "%s\n", output_count_failure(files).c_str());
    return 1;
  }
  // The runs that carry a set go last: a set that turns out to hold other bytes than the
  // run it names is decoded as the files it is.
  std::vector<size_t> order;
  for (size_t r = 0; r < runs.size(); ++r) {
    if (!sets.carries_set(r)) order.push_back(r);
  }
  const size_t not_carrying = order.size();
  for (size_t r = 0; r < runs.size(); ++r) {
    if (sets.carries_set(r)) order.push_back(r);
  }
  for (size_t place = 0; place < order.size(); ++place) {
    const size_t r = order[place];
    if (place >= not_carrying && (output != nullptr || !sets.carries_only_rejected(r))) continue;
    if (!sets.candidates(r).empty()) {
      const Rebuilt rebuilt = decode_protected(index, runs, r, sets, of, output, tables);
      if (rebuilt == Rebuilt::failed) failed = true;
      if (rebuilt != Rebuilt::not_protected) continue;
    }
    const RunJob job = job_of(index, runs[r], of);
    if (!job.failure.empty()) {
      report(0, "%s\n", job.failure.c_str());
      failed = true;
    } else if (decode_run(job, output, tables) != 0) {
      failed = true;
    }
  }
  tables.restore();
  return failed ? 1 : 0;
}

}  // namespace veldor
