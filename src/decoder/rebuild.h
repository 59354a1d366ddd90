// Recovery sets in a pile: the PAR 2.0 files among its runs read, each set matched to the
// run it protects, and that run decoded section by section, its lost sections rebuilt
// from the recovery slices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "decoder/assemble.h"
#include "decoder/decoder.h"
#include "decoder/index.h"
#include "decoder/run_tables.h"
#include "decoder/runs.h"
#include "recovery/par2.h"

namespace veldor {

// The stretch of an indexed section, in the file it lies in.
SectionRange range_of(const IndexedSection& section,
                      const std::vector<const PileOperand*>& operands);

// One recovery set as the pile holds it.
struct RecoverySet {
  Par2Set facts;           // its slices' checksums when its index arrived
  bool has_index = false;  // the slice checksum packet was read
  // Each recovery slice found: its exponent and the sections of the file that holds it
  // (places in the index, in number order).
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> recovery;
  std::vector<size_t> runs;  // the runs that carry the set, recovery and index
  // One of its files: written with the settings of the run protected.
  std::vector<uint32_t> table_file;
};

// The recovery sets of a pile and the runs they may protect.
class PileSets {
 public:
  // Reads, silently, every complete run whose file is named as a PAR 2.0 file, and
  // matches each set to the runs whose names and size it describes.
  PileSets(const Index& index, const std::vector<Run>& runs,
           const std::vector<const PileOperand*>& operands, const RunTables& tables);
  // The sets that may protect run r (places in sets()), those with their index first.
  const std::vector<size_t>& candidates(size_t r) const { return candidates_[r]; }
  // True when run r carries a set that may protect a run of the pile: it is not written out.
  bool carries_set(size_t r) const { return carries_[r]; }
  // Set i turned out to hold other bytes than the run it names (its slice checksums).
  void reject(size_t i) const { rejected_[i] = true; }
  // True when run r carries only sets that were rejected: it is decoded as any run.
  bool carries_only_rejected(size_t r) const;
  const std::vector<RecoverySet>& sets() const { return sets_; }

 private:
  bool take_file(const Index& index, const std::vector<uint32_t>& sections,
                 const std::vector<const PileOperand*>& operands, size_t carrier);
  std::vector<RecoverySet> sets_;
  std::map<Md5Digest, size_t> by_id_;
  std::vector<unsigned char> scratch_;
  std::vector<std::vector<size_t>> candidates_;
  std::vector<bool> carries_;
  mutable std::vector<bool> rejected_;
};

// What the rebuild of a protected run came to.
enum class Rebuilt {
  not_protected,  // no set fits the run: it is decoded as any run
  done,           // decoded, sections rebuilt or not (reported)
  failed,         // reported
};

// Decodes run `r`, which `sets` protects, to `output` (nullptr: its own name): when its
// index found every section, first as any run is decoded; when that fails or sections are
// lost, section by section, the lost ones rebuilt, the output checked against the set's
// MD5 (and a checksum line's CRC-32) before it is kept.
Rebuilt decode_protected(const Index& index, const std::vector<Run>& runs, size_t r,
                         const PileSets& sets, const std::vector<const PileOperand*>& operands,
                         const char* output, const RunTables& tables);

// The line of `--list` for a run that a set protects: its sections counted against the
// set's recovery sections (by counts alone).
// True when that run's lost sections are no more than the recovery sections.
bool protected_list_rebuildable(const Index& index, const Run& run, const PileSets& sets, size_t r);
std::string protected_list_line(const Index& index, const Run& run, const PileSets& sets, size_t r);

}  // namespace veldor
