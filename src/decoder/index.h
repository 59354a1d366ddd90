// The assembly index: one pass over each operand of a pile of text that finds every
// section in it, the program's own and peers', and keeps where it stands and what its
// frame says. Nothing is decoded; memory is fixed per section (and per name), whatever
// the sections' size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/tables.h"
#include "platform/stream.h"

namespace veldor {

// A name kept once in the index (names_), or none.
using NameId = uint32_t;
inline constexpr NameId no_name = UINT32_MAX;
// A table block's characters kept in the index, or none.
using TableId = uint32_t;
inline constexpr TableId no_table = UINT32_MAX;

// How D22 judges the lines that begin "end" in a run's data: one of them is data when
// its length (newline counted, as one read delivers it) is data_length, the length of a
// data line whose count character is "e", excess included; -1 when "e" is not in the
// table, and every such line is the end line.
struct EndRule {
  int32_t data_length = -1;
  bool is_end(int32_t length) const { return length != data_length; }
};

// The rule under a table (a reverse table as build_table makes it) for a run whose first
// data line has `count` as its count character and `length` characters (0: no such
// line). A count character outside the table that belongs to the xxencode table switches
// to it, as the decoder's check_xx does.
EndRule end_rule_for(const std::array<unsigned char, 256>& reverse, unsigned char count,
                     int32_t length);
// The reverse table of 64 table characters as build_table builds it, with the current
// xx_set and ext_set; false when a character stands twice (D37: the block is not used).
bool reverse_of(const unsigned char* chars, std::array<unsigned char, 256>& reverse);

// A line that begins "end" in a section's data.
struct EndCandidate {
  int64_t offset = -1;       // stored offset of its first byte; -1 when there is none
  int64_t line = 0;          // its line number in the operand
  int32_t length = 0;        // as one read delivers it, newline counted (D22's length)
  bool crc_follows = false;  // the next line is a checksum line (D51)
  uint32_t crc = 0;          // its value
};

enum class SectionKind : uint8_t { own, peer };

// One section as the index found it. Offsets are stored byte offsets in the operand,
// line numbers count as the reader counts them (1 for the first line; a line longer than
// one read counts once for each read). A decode reads [start, end) of its operand as a
// section file of its own, its first line numbered first_line: an own section by the
// merge's rules (number 1 from its size header to its begin line, the later ones from
// their section line), a peer's as a single file.
struct IndexedSection {
  uint32_t operand = 0;  // its place in the index's operands
  SectionKind kind = SectionKind::own;
  bool end_cut = false;           // own: it ends at its END cut line (false: cut short)
  bool peer_end = false;          // a peer's: it ends at its end line
  bool has_begin = false;         // it holds a begin line
  bool table_block = false;       // it holds a table block
  bool table_complete = false;    // all 64 characters of the block were there
  unsigned char first_count = 0;  // the count character of the line after the begin line
  int32_t first_length = 0;       // that line's length as read; 0 when there is none
  int64_t start = 0;              // [start, end): its lines
  int64_t end = 0;
  int64_t first_line = 0;  // the line number at `start`
  int64_t number = 0;      // own: the section line's number and total
  int64_t total = 0;
  NameId name = no_name;        // own: the name field
  NameId begin_name = no_name;  // the begin line's name, its last component (D5, D41)
  int64_t begin_line = 0;       // the begin line's line number
  int64_t size_header = -1;     // own number 1: the decoded size of its size header
  int64_t end_lines = 0;        // lines that begin "end" in its data
  // The first of them, and the first whose length differs from the first's: whichever
  // rule D22 applies, the end line is one of these two, if there is one.
  EndCandidate ends[2];
  uint64_t hash = 0;  // of its lines' text, CRs and trailing blanks removed, blank lines left out
  // Own number 1: its whole table block's characters (Index::table). Later sections' blocks
  // are passed over by the merge, and are not kept.
  TableId table = no_table;
};

// Which of a section's "end" lines is its end line under `rule`; nullptr when none is.
const EndCandidate* end_line_of(const IndexedSection& section, EndRule rule);

class Index {
 public:
  Index();
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // How reading an operand went.
  enum class Read { done, cannot_open, not_a_file, read_failed };
  // Reads one operand, open in text mode at its start, to its end and adds its sections;
  // `operand` is its name for messages. read_failed keeps the sections found before.
  Read add(Stream& in, std::string_view operand);
  // Opens the file `name` in text mode and adds it as above (D10: a regular file only). A
  // large file is read in `parts` parts on as many threads (0: as many as the processors
  // allow, up to 4, for a file of 16 MiB or more), with the same result.
  Read add_file(const char* name, unsigned parts = 0);
  // Adds the files `names` in order, as add_file adds each, several at a time on worker
  // threads when there are many: the same sections as one add_file after the other. How
  // reading each went, and its errno, in `reads` and `errors`.
  void add_files(const std::vector<const char*>& names, std::vector<Read>& reads,
                 std::vector<int>& errors);
  // errno of the last failure of add or add_file.
  int error_number() const { return errno_; }

  // Every section, in the order of the pile.
  const std::vector<IndexedSection>& sections() const { return sections_; }
  std::string_view name(NameId id) const;
  // The 64 characters of a table block kept, as gathered; nullptr for none.
  const unsigned char* table(TableId id) const {
    return id < tables_.size() ? tables_[id].data() : nullptr;
  }
  const std::string& operand(uint32_t i) const { return operands_[i]; }
  size_t operands() const { return operands_.size(); }
  // Distinct names kept (each run's name once).
  size_t names() const { return names_.size(); }

 private:
  friend struct IndexScanner;
  NameId keep_name(std::string_view text);
  Read add_in_parts(const char* name, int64_t size, unsigned parts);
  // Appends the sections of an index of a part of operand `operand`, whose first line is
  // line `line_base` + 1.
  void take_part(const Index& part, uint32_t operand, int64_t line_base);
  // Appends every section and operand of an index of whole operands.
  void take_operands(const Index& part);
  // Appends one section of `part`, its names and table block kept here.
  void take_section(const Index& part, IndexedSection section);

  std::vector<IndexedSection> sections_;
  std::vector<std::string> operands_;
  std::deque<std::string> names_;  // stable: the map's keys point into it
  std::unordered_map<std::string_view, NameId> name_ids_;
  std::vector<std::array<unsigned char, table_size>> tables_;
  std::unique_ptr<unsigned char[]> scratch_;  // one line gathered across reads
  int errno_ = 0;
};

}  // namespace veldor
