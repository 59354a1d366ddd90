// Recovery sets in a pile, and the rebuild of the runs they protect.
#include "decoder/rebuild.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>

#include "base/console.h"
#include "base/names.h"
#include "base/settings.h"
#include "platform/checksum.h"
#include "platform/file_facts.h"
#include "platform/formatted.h"
#include "platform/pool.h"
#include "platform/workers.h"

namespace veldor {
namespace {

constexpr const char* rebuilt_message = "%s: sections %s rebuilt from %zu recovery sections\n";
constexpr const char* missing_text = "sections %s missing (%lld found, highest %lld)";
constexpr const char* damaged_text = "sections %s damaged";
constexpr const char* needed_text = "; %zu recovery sections usable, %zu more needed";
constexpr const char* cannot_text = "the recovery sections cannot rebuild sections %s";
constexpr const char* list_recovery_text = ", %zu recovery sections";
constexpr const char* list_rebuildable_text =
    "%zu sections missing, rebuildable from %zu recovery sections";

// The largest slice a set may have here: far beyond any that a section of the program's
// holds, and small enough to be held.
constexpr uint64_t most_slice_size = uint64_t{256} << 20;

bool named_as_par2(std::string_view name) {
  constexpr std::string_view suffix = ".par2";
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  }
  return true;
}

// The name a run's sections carry: the name field, or the begin line's name where that is empty.
std::string run_file_name(const Index& index, const Run& run) {
  std::string_view name = index.name(run.name);
  if (name.empty() && !run.sections.empty())
    name = index.name(index.sections()[run.sections.front()].begin_name);
  return std::string(last_component(name));
}

// Numbers in increasing order as "3, 5, 6, 8 to 10".
std::string numbers_text(const std::vector<int64_t>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    append_numbers(text, numbers[i], numbers[j]);
    i = j + 1;
  }
  return text;
}

// What decode_whole_run found.
struct WholeRun {
  bool ok = false;   // every section decoded whole (or up to `most`)
  bool cut = false;  // it stopped at `most` bytes
  int excess = 0;    // the excess of its first data line
  int error = 0;     // errno of an open or read that failed (0: a section itself failed)
};

// Decodes every section of a run, in number order, into `bytes`; with `most`, only until
// more than that many bytes are decoded.
WholeRun decode_whole_run(const Index& index, const std::vector<uint32_t>& sections,
                          const std::vector<const PileOperand*>& operands,
                          std::vector<unsigned char>& bytes, size_t most = SIZE_MAX) {
  WholeRun run;
  bytes.clear();
  std::vector<unsigned char> part;
  for (size_t i = 0; i < sections.size(); ++i) {
    const IndexedSection& section = index.sections()[sections[i]];
    SectionAlone found;
    const size_t room = std::min(static_cast<size_t>(section.end - section.start),
                                 most - std::min(most, bytes.size()));
    const bool whole = decode_section_alone(range_of(section, operands), i == 0, run.excess, room,
                                            part, found);
    if (i == 0) run.excess = found.excess;
    run.cut = !whole && found.over && most != SIZE_MAX;
    if (!whole && !run.cut) {
      run.error = found.error;
      return run;
    }
    bytes.insert(bytes.end(), part.begin(), part.begin() + static_cast<ptrdiff_t>(found.bytes));
    if (run.cut) break;
  }
  run.ok = true;
  return run;
}

// How much of a set's file is read to match it to its run: its main and file description
// packets, and the header of a recovery slice, stand at its start.
constexpr size_t set_head = 64 * 1024;

// Standard output is never removed.
bool is_standard_output(const char* outfilename) { return std::strcmp(outfilename, "-") == 0; }

// The protected run's layout under a set: its slices and sections.
struct Layout {
  uint64_t slice = 0;   // S
  uint64_t size = 0;    // the file's
  uint64_t slices = 0;  // s: the data sections
  // The most sections a run may have: s, and one of the trailer alone when the last data
  // section's lines leave it no room.
  int64_t sections = 0;
  size_t bytes_of(int64_t number) const {
    if (number < 1 || static_cast<uint64_t>(number) > slices) return 0;
    return static_cast<uint64_t>(number) < slices ? slice : size - (slices - 1) * slice;
  }
};

Layout layout_of(const Par2Set& facts) {
  Layout layout;
  layout.slice = facts.slice_size;
  layout.size = facts.size;
  layout.slices = par2_slice_count(facts.size, facts.slice_size);
  layout.sections = static_cast<int64_t>(layout.slices) + 1;
  return layout;
}

// What the rebuild needs of one run under one set.
class RunRebuild {
 public:
  RunRebuild(const Index& index, const Run& run, const RecoverySet& set,
             const std::vector<const PileOperand*>& operands, const RunTables& tables)
      : index_(index),
        run_(run),
        set_(set),
        operands_(operands),
        tables_(tables),
        layout_(layout_of(set.facts)) {}

  // Judges every section; false when the set does not fit the run.
  bool judge();
  const std::vector<int64_t>& lost() const { return lost_; }
  const std::vector<int64_t>& missing() const { return missing_; }
  // The highest section number of the run, and how many of the numbers up to it arrived.
  int64_t highest() const { return highest_; }
  int64_t found() const {
    int64_t n = 0;
    for (int64_t number = 1; number <= highest_; ++number)
      n += copies_[static_cast<size_t>(number - 1)].empty() ? 0 : 1;
    return n;
  }
  size_t usable() const { return set_.recovery.size(); }
  // The lost slices solved for and rebuilt, on `workers`: all of them in memory when that
  // fits the memory setting (or `whole`), else their first strip, the others as the output
  // is written. False when no choice of recovery slices can.
  bool rebuild(Workers& workers, bool whole);
  // Writes the output (or, with `write` false, only checks it): true when its MD5 (and
  // CRC-32) is the file's. The output's name in outfilename.
  bool emit(char* outfilename, bool write, bool& refused);

 private:
  bool settings();
  // Decodes the chosen copy of section `number` into slice_, padded with zeros to S.
  bool decode_chosen(int64_t number);
  // The lost slices' bytes over [from, from + width) of each, in strips on the workers;
  // false when a recovery slice is not there after all (its exponent in bad_exponent_).
  bool rebuild_range(uint64_t from, uint64_t width);
  // The rebuilt bytes of lost slice j over the range, put together into out.
  void rebuilt_range(size_t j, unsigned char* out) const;
  // Writes the range of every lost slice at its place in out.
  bool write_range(Stream& out, const char* outfilename, bool& refused);
  bool check_written(const char* outfilename);

 public:
  // The output was created (and is to be removed when the rebuild cannot end).
  bool created() const { return created_; }
  // errno of a read that failed while rebuilding (0: none did).
  int error() const { return error_; }
  void clear_error() { error_ = 0; }

 private:
  bool created_ = false;
  int error_ = 0;
  const Index& index_;
  const Run& run_;
  const RecoverySet& set_;
  const std::vector<const PileOperand*>& operands_;
  const RunTables& tables_;
  Layout layout_;
  int excess_ = 0;
  std::vector<std::vector<uint32_t>> copies_;  // for each number from 1: its copies
  std::vector<uint32_t> chosen_;               // the copy that stands, or UINT32_MAX
  std::vector<int64_t> lost_;
  std::vector<int64_t> missing_;
  int64_t highest_ = 0;
  std::string begin_name_;
  bool crc_line_ = false;
  uint32_t crc_ = 0;
  std::vector<unsigned char> slice_;
  std::vector<unsigned char> next_;  // the slice after slice_, decoded while it is coded
  Par2Solution solution_;
  struct Strip {
    size_t at = 0;  // from the range's start
    size_t length = 0;
    std::unique_ptr<Par2Rebuild> rebuild;
  };
  std::vector<Strip> strips_;
  uint64_t from_ = 0;
  uint64_t width_ = 0;
  uint32_t bad_exponent_ = 0;
  Workers* workers_ = nullptr;
};

// The tables and the excess of the run: from its first section when a copy of it holds
// its begin line, else from one of the set's files, written with the same settings.
bool RunRebuild::settings() {
  SectionAlone found;
  for (const uint32_t copy : copies_[0]) {
    tables_.restore();
    const IndexedSection& section = index_.sections()[copy];
    if (!section.has_begin) continue;
    decode_section_alone(range_of(section, operands_), true, 0, layout_.slice, slice_, found);
    if (found.begin && found.bytes > 0) {
      excess_ = found.excess;
      return true;
    }
  }
  tables_.restore();
  if (set_.table_file.empty()) return false;
  std::vector<unsigned char> bytes;
  const WholeRun read = decode_whole_run(index_, set_.table_file, operands_, bytes);
  excess_ = read.excess;
  return read.ok;
}

bool RunRebuild::judge() {
  const auto& all = index_.sections();
  copies_.assign(static_cast<size_t>(layout_.sections), {});
  for (uint32_t i = 0; i < all.size(); ++i) {
    const IndexedSection& section = all[i];
    if (section.kind != SectionKind::own || section.name != run_.name ||
        section.total != run_.total)
      continue;
    if (section.number > layout_.sections) return false;  // more sections than the set's
    copies_[static_cast<size_t>(section.number - 1)].push_back(i);
  }
  if (!settings()) return false;
  chosen_.assign(copies_.size(), UINT32_MAX);
  highest_ = static_cast<int64_t>(layout_.slices);
  if (!copies_.back().empty()) highest_ = layout_.sections;
  size_t matching = 0;
  for (int64_t number = 1; number <= layout_.sections; ++number) {
    const auto& copies = copies_[static_cast<size_t>(number - 1)];
    const size_t expected = layout_.bytes_of(number);
    const bool data = expected > 0;
    uint64_t kept_hash = 0;
    bool kept_checked = false;
    bool undecided = false;
    for (const uint32_t copy : copies) {
      SectionAlone found;
      const IndexedSection& section = all[copy];
      if (!decode_section_alone(range_of(section, operands_), number == 1, excess_, expected,
                                slice_, found) ||
          found.bytes != expected)
        continue;
      if (number == 1 && found.size_header >= 0 &&
          static_cast<uint64_t>(found.size_header) != layout_.size)
        continue;
      // The end line stands in the last data section, or in a section of its own after it.
      const auto slices = static_cast<int64_t>(layout_.slices);
      if (found.end_line ? number < slices : number > slices) continue;
      bool checked = false;
      if (data && set_.has_index) {
        slice_.resize(layout_.slice);
        std::fill(slice_.begin() + static_cast<ptrdiff_t>(expected), slice_.end(), 0);
        if (crc32_update(0, slice_.data(), layout_.slice) !=
            set_.facts.slices[static_cast<size_t>(number - 1)].crc32)
          continue;
        checked = true;
      }
      if (chosen_[static_cast<size_t>(number - 1)] == UINT32_MAX) {
        chosen_[static_cast<size_t>(number - 1)] = copy;
        kept_hash = section.hash;
        kept_checked = checked;
        if (number == 1) begin_name_ = found.name;
        if (found.end_line) {
          crc_line_ = found.crc_line;
          crc_ = found.crc;
        }
      } else if (section.hash != kept_hash && !kept_checked) {
        undecided = true;  // two different copies, and no checksum tells them apart
      }
    }
    if (undecided) chosen_[static_cast<size_t>(number - 1)] = UINT32_MAX;
    const bool stands = chosen_[static_cast<size_t>(number - 1)] != UINT32_MAX;
    if (data && expected == layout_.slice && stands && set_.has_index) ++matching;
    if (!data) continue;  // the trailer-only section: the set knows the size without it
    if (copies.empty()) missing_.push_back(number);
    if (!stands) lost_.push_back(number);
  }
  // The slice checksums say whose bytes these are: the run's present full sections must
  // mostly be the set's (those that failed them were not kept, and count against it).
  if (set_.has_index) {
    size_t full = 0;
    for (int64_t number = 1; number <= static_cast<int64_t>(layout_.slices); ++number) {
      if (layout_.bytes_of(number) == layout_.slice &&
          !copies_[static_cast<size_t>(number - 1)].empty())
        ++full;
    }
    if (full > 0 && matching * 2 <= full) return false;
  }
  return true;
}

bool RunRebuild::decode_chosen(int64_t number) {
  const uint32_t copy = chosen_[static_cast<size_t>(number - 1)];
  SectionAlone found;
  const size_t expected = layout_.bytes_of(number);
  if (!decode_section_alone(range_of(index_.sections()[copy], operands_), number == 1, excess_,
                            expected, slice_, found) ||
      found.bytes != expected) {
    if (found.error != 0) error_ = found.error;
    return false;
  }
  slice_.resize(std::max<size_t>(layout_.slice, 1));
  std::fill(slice_.begin() + static_cast<ptrdiff_t>(expected), slice_.end(), 0);
  return true;
}

// Runs `work` on a job of the pool (here when none starts, or without `beside`); wait()
// raises here a failed allocation that it met.
class BesideJob {
 public:
  void start(const std::function<void()>& work, bool beside = true) {
    if (!beside || !job_.start([this, work] { run(work); })) run(work);
  }
  void wait() {
    job_.wait();
    if (out_of_memory_) {
      out_of_memory_ = false;
      throw std::bad_alloc();
    }
  }

 private:
  void run(const std::function<void()>& work) {
    try {
      work();
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
  }
  bool out_of_memory_ = false;
  PoolJob job_;
};

bool RunRebuild::rebuild_range(uint64_t from, uint64_t width) {
  from_ = from;
  width_ = width;
  strips_.clear();
  // As many strips as workers, of whole 64-byte pieces, never cutting a word.
  const size_t count = std::clamp<size_t>(width / 4096, 1, std::max(1U, workers_->count()));
  const size_t piece = (width / count + 63) & ~size_t{63};
  for (size_t at = 0; at < width; at += piece) {
    Strip strip;
    strip.at = at;
    strip.length = std::min<size_t>(piece, width - at);
    strip.rebuild = std::make_unique<Par2Rebuild>(solution_, strip.length);
    strips_.push_back(std::move(strip));
  }
  const auto each_strip = [&](const unsigned char* slice,
                              const std::function<void(Strip&, const unsigned char*)>& add) {
    workers_->run_each(strips_.size(),
                       [&](size_t t) { add(strips_[t], slice + from_ + strips_[t].at); });
  };
  // The recovery slices, each read whole from its file and checked.
  std::vector<unsigned char> bytes;
  for (size_t k = 0; k < solution_.exponents.size(); ++k) {
    const uint32_t exponent = solution_.exponents[k];
    bad_exponent_ = exponent;
    const auto at = std::find_if(set_.recovery.begin(), set_.recovery.end(),
                                 [&](const auto& slice) { return slice.first == exponent; });
    tables_.restore();
    if (at == set_.recovery.end()) return false;
    if (const WholeRun read = decode_whole_run(index_, at->second, operands_, bytes); !read.ok) {
      if (read.error != 0) {  // not the slice's fault: the file could not be read
        error_ = read.error;
        bad_exponent_ = UINT32_MAX;
      }
      return false;
    }
    Par2Found found;
    par2_parse(bytes.data(), bytes.size(), found);
    const auto slice = std::find_if(
        found.recovery.begin(), found.recovery.end(),
        [&](const Par2RecoverySlice& s) { return s.exponent == exponent; });
    if (slice == found.recovery.end() || found.set.set_id != set_.facts.set_id ||
        slice->data.size() != layout_.slice)
      return false;
    each_strip(slice->data.data(), [k](Strip& strip, const unsigned char* data) {
      strip.rebuild->add_recovery(k, data, strip.length);
    });
  }
  bad_exponent_ = UINT32_MAX;
  // The slices that stand, each decoded while the one before is coded.
  if (!settings()) return false;
  std::vector<int64_t> standing;
  for (int64_t number = 1; number <= static_cast<int64_t>(layout_.slices); ++number) {
    if (chosen_[static_cast<size_t>(number - 1)] != UINT32_MAX) standing.push_back(number);
  }
  if (!standing.empty() && !decode_chosen(standing.front())) return false;
  for (size_t i = 0; i < standing.size(); ++i) {
    slice_.swap(next_);  // next_ now holds slice standing[i]
    const auto index = static_cast<uint32_t>(standing[i] - 1);
    bool decoded = true;
    BesideJob ahead;
    const bool beside = i + 1 < standing.size() && workers_->count() > 0;
    if (beside) ahead.start([&] { decoded = decode_chosen(standing[i + 1]); });
    each_strip(next_.data(), [index](Strip& strip, const unsigned char* data) {
      strip.rebuild->add_input(index, data, strip.length);
    });
    if (beside) ahead.wait();
    if (!beside && i + 1 < standing.size()) decoded = decode_chosen(standing[i + 1]);
    if (!decoded) return false;
  }
  workers_->run_each(strips_.size(), [&](size_t t) { strips_[t].rebuild->finish(); });
  return true;
}

void RunRebuild::rebuilt_range(size_t j, unsigned char* out) const {
  for (const Strip& strip : strips_)
    std::memcpy(out + strip.at, strip.rebuild->rebuilt(j), strip.length);
}

bool RunRebuild::rebuild(Workers& workers, bool whole) {
  if (lost_.empty()) return true;
  workers_ = &workers;
  std::vector<uint32_t> lost;
  for (const int64_t number : lost_) lost.push_back(static_cast<uint32_t>(number - 1));
  std::vector<uint32_t> available;
  for (const auto& [exponent, run] : set_.recovery) available.push_back(exponent);
  // The strips that the memory setting allows at once: all of every lost slice, or a range.
  uint64_t width = layout_.slice;
  if (!whole) {
    const uint64_t fits = static_cast<uint64_t>(recovery_memory) / lost.size() & ~uint64_t{63};
    width = std::clamp<uint64_t>(fits, 64, layout_.slice);
  }
  // A recovery slice that turns out damaged is left out, and another choice made.
  for (;;) {
    if (!par2_solve(lost, available, solution_)) return false;
    try {
      if (rebuild_range(0, width)) return true;
    } catch (const std::bad_alloc&) {
      // Narrower ranges, more passes, where the output can take them.
      strips_.clear();
      if (whole || width <= 64) throw;
      width = std::max<uint64_t>(64, width / 2 & ~uint64_t{63});
      continue;
    }
    if (bad_exponent_ == UINT32_MAX) return false;
    std::erase(available, bad_exponent_);
  }
}

bool RunRebuild::write_range(Stream& out, const char* outfilename, bool& refused) {
  std::vector<unsigned char> bytes(width_);
  for (size_t j = 0; j < solution_.lost.size(); ++j) {
    const int64_t number = solution_.lost[j] + 1;
    const uint64_t n = layout_.bytes_of(number);
    if (from_ >= n) continue;
    rebuilt_range(j, bytes.data());
    const size_t length = static_cast<size_t>(std::min<uint64_t>(width_, n - from_));
    if (out.seek(static_cast<int64_t>((number - 1) * layout_.slice + from_), SEEK_SET) != 0 ||
        out.write(bytes.data(), length) != length) {
      report_write_error(outfilename, "", out.error_number());
      refused = true;
      return false;
    }
  }
  return true;
}

// The output read back: its MD5 (and CRC-32) the file's.
bool RunRebuild::check_written(const char* outfilename) {
  Stream in;
  if (in.open(outfilename, "rb") != 0) return false;
  Md5 md5;
  uint32_t crc = 0;
  uint64_t size = 0;
  std::vector<unsigned char> bytes(Stream::buffer_size);
  for (size_t n; (n = in.read(bytes.data(), bytes.size())) > 0;) {
    md5.update(bytes.data(), n);
    crc = crc32_update(crc, bytes.data(), n);
    size += n;
  }
  return !in.error() && size == layout_.size && md5.finish() == set_.facts.md5 &&
         (!crc_line_ || crc == crc_);
}

bool RunRebuild::emit(char* outfilename, bool write, bool& refused) {
  refused = false;
  Stream out;
  if (write) {
    const std::string name = begin_name_.empty() ? std::string(last_component(set_.facts.name))
                                                 : begin_name_;
    if (!create_assembled_output(out, outfilename, name.c_str())) {
      refused = true;
      return false;
    }
    created_ = true;
  }
  // With every lost slice in memory, the output is checked as it goes out; otherwise it is
  // written with the lost slices' places held, which each range then fills, and read back.
  const bool in_memory = lost_.empty() || width_ == layout_.slice;
  Md5 md5;
  uint32_t crc = 0;
  bool ok = true;
  bool written = true;
  // Each slice is summed and written on a job while the next one is decoded.
  std::vector<unsigned char> held(layout_.slice);
  BesideJob out_job;
  const auto take = [&](const unsigned char* bytes, size_t n) {
    md5.update(bytes, n);
    crc = crc32_update(crc, bytes, n);
    if (write && out.write(bytes, n) != n) written = false;
  };
  for (int64_t number = 1; ok && number <= static_cast<int64_t>(layout_.slices); ++number) {
    const size_t n = layout_.bytes_of(number);
    if (chosen_[static_cast<size_t>(number - 1)] != UINT32_MAX) {
      ok = decode_chosen(number);
    } else if (in_memory) {
      const auto j = static_cast<size_t>(std::find(solution_.lost.begin(), solution_.lost.end(),
                                                   static_cast<uint32_t>(number - 1)) -
                                         solution_.lost.begin());
      slice_.resize(std::max<size_t>(layout_.slice, 1));
      rebuilt_range(j, slice_.data());
    } else {
      slice_.assign(std::max<size_t>(layout_.slice, 1), 0);
    }
    out_job.wait();
    if (!ok || !written) break;
    held.swap(slice_);
    out_job.start([&, n] { take(held.data(), n); }, workers_ != nullptr && workers_->count() > 0);
  }
  out_job.wait();
  if (!written) {
    report_write_error(outfilename, "", out.error_number());
    refused = true;
    ok = false;
  }
  if (!in_memory) {
    for (uint64_t from = 0; ok && from < layout_.slice; from += width_) {
      ok = (from == 0 || rebuild_range(from, std::min(width_, layout_.slice - from))) &&
           write_range(out, outfilename, refused);
    }
  }
  bool right = ok &&
               (!in_memory || (md5.finish() == set_.facts.md5 && (!crc_line_ || crc == crc_)));
  if (write) {
    if (out.close() != 0 && ok) {
      report_write_error(outfilename, "", out.error_number());
      refused = true;
      ok = false;
    }
    if (ok && !in_memory) right = check_written(outfilename);
    if ((!right || !ok) && !is_standard_output(outfilename)) remove_entry(outfilename);
  }
  return right && ok;
}

// Which run of the pile is protected by which set: the name field, and where section 1
// arrived its begin line's name and size header.
bool describes(const Index& index, const Run& run, const Par2Set& facts) {
  if (run.kind == Run::Kind::peer || run_file_name(index, run) != last_component(facts.name))
    return false;
  for (const uint32_t i : run.sections) {
    const IndexedSection& section = index.sections()[i];
    if (section.number != 1 || !section.has_begin) continue;
    if (last_component(index.name(section.begin_name)) != last_component(facts.name) ||
        (section.size_header >= 0 && static_cast<uint64_t>(section.size_header) != facts.size))
      return false;
  }
  return true;
}

}  // namespace

SectionRange range_of(const IndexedSection& section,
                      const std::vector<const PileOperand*>& operands) {
  SectionRange range;
  range.name = operands[section.operand]->name;
  range.file = operands[section.operand]->file;
  range.start = section.start;
  range.end = section.end;
  range.first_line = section.first_line;
  range.crc_line = section.ends[0].crc_follows || section.ends[1].crc_follows;
  return range;
}

// Reads one file of a set, its sections in number order (silently), and adds what it
// holds to the sets; false when it is none.
bool PileSets::take_file(const Index& index, const std::vector<uint32_t>& sections,
                         const std::vector<const PileOperand*>& operands, size_t carrier) {
  std::vector<unsigned char>& bytes = scratch_;
  const WholeRun head = decode_whole_run(index, sections, operands, bytes, set_head);
  if (!head.ok) return false;
  const bool cut = head.cut;
  Par2Found found;
  par2_parse(bytes.data(), bytes.size(), found);
  // A file read in part: its recovery slices as their headers say, checked when used; a
  // long index is read whole.
  std::vector<Par2SliceHeader> headers;
  if (cut) headers = par2_recovery_headers(bytes.data(), bytes.size());
  if (cut && headers.empty()) {
    if (!decode_whole_run(index, sections, operands, bytes).ok) return false;
    found = Par2Found{};
    par2_parse(bytes.data(), bytes.size(), found);
  }
  if (!found.set_known || !found.main || !found.file_description || found.set.slice_size == 0 ||
      found.set.slice_size > most_slice_size ||
      par2_slice_count(found.set.size, found.set.slice_size) > par2_most_slices)
    return false;
  auto [place, added] = by_id_.emplace(found.set.set_id, sets_.size());
  if (added) sets_.emplace_back();
  RecoverySet& set = sets_[place->second];
  if (added || (found.slice_checksums && !set.has_index)) {
    std::vector<Par2SliceChecksum> slices = std::move(set.facts.slices);
    set.facts = found.set;
    if (!found.slice_checksums) set.facts.slices = std::move(slices);
  }
  if (found.slice_checksums) set.has_index = true;
  for (const Par2RecoverySlice& slice : found.recovery) {
    if (slice.data.size() == set.facts.slice_size)
      headers.push_back({found.set.set_id, slice.exponent});
  }
  for (const Par2SliceHeader& header : headers) {
    const bool known = std::any_of(set.recovery.begin(), set.recovery.end(),
                                   [&](const auto& s) { return s.first == header.exponent; });
    if (!known && header.set_id == found.set.set_id && header.exponent < 65535)
      set.recovery.emplace_back(header.exponent, sections);
  }
  if (std::find(set.runs.begin(), set.runs.end(), carrier) == set.runs.end())
    set.runs.push_back(carrier);
  if (set.table_file.empty() || !headers.empty()) set.table_file = sections;
  return true;
}

PileSets::PileSets(const Index& index, const std::vector<Run>& runs,
                   const std::vector<const PileOperand*>& operands, const RunTables& tables)
    : candidates_(runs.size()), carries_(runs.size()) {
  for (size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    if (run.kind == Run::Kind::peer || !named_as_par2(run_file_name(index, run))) continue;
    if (run.verdict == RunVerdict::complete) {
      tables.restore();
      take_file(index, run.sections, operands, r);
    } else if (run.verdict == RunVerdict::conflict && run.total == 1) {
      // Two sets' files of one name: each copy is a file of its own.
      for (uint32_t i = 0; i < index.sections().size(); ++i) {
        const IndexedSection& section = index.sections()[i];
        if (section.kind != SectionKind::own || section.name != run.name || section.total != 1 ||
            section.number != 1 || !section.has_begin)
          continue;
        tables.restore();
        take_file(index, {i}, operands, r);
      }
    }
  }
  tables.restore();
  for (size_t r = 0; r < runs.size(); ++r) {
    for (size_t i = 0; i < sets_.size(); ++i) {
      if (describes(index, runs[r], sets_[i].facts) &&
          std::find(sets_[i].runs.begin(), sets_[i].runs.end(), r) == sets_[i].runs.end())
        candidates_[r].push_back(i);
    }
    std::stable_sort(candidates_[r].begin(), candidates_[r].end(),
                     [&](size_t a, size_t b) { return sets_[a].has_index && !sets_[b].has_index; });
    for (const size_t i : candidates_[r]) {
      for (const size_t carrier : sets_[i].runs) carries_[carrier] = true;
    }
  }
  rejected_.assign(sets_.size(), false);
}

bool PileSets::carries_only_rejected(size_t r) const {
  if (!carries_[r]) return false;
  for (size_t i = 0; i < sets_.size(); ++i) {
    const auto& runs = sets_[i].runs;
    if (!rejected_[i] && std::find(runs.begin(), runs.end(), r) != runs.end()) return false;
  }
  return true;
}

Rebuilt decode_protected(const Index& index, const std::vector<Run>& runs, size_t r,
                         const PileSets& sets, const std::vector<const PileOperand*>& operands,
                         const char* output, const RunTables& tables) {
  const Run& run = runs[r];
  const std::string shown = shown_name(run_file_name(index, run));
  char outfilename[name_buffer_size];
  std::snprintf(outfilename, sizeof outfilename, "%s", output != nullptr ? output : "");
  const bool to_standard_output = output != nullptr && std::strcmp(output, "-") == 0;
  // A run whose index found every section is decoded as any run first: the rebuild only
  // when that fails, its failures then held back.
  std::string held;
  bool tried = false;
  if (run.verdict == RunVerdict::complete && !to_standard_output) {
    FailureHold hold;
    std::vector<SectionRange> ranges;
    for (const uint32_t i : run.sections) ranges.push_back(range_of(index.sections()[i], operands));
    const int result = decode_run_sections(ranges, false, outfilename, tables);
    held = hold.take();
    if (result == 0) {
      FailureHold::print(held);
      return Rebuilt::done;
    }
    tried = true;
  }
  for (const size_t i : sets.candidates(r)) {
    RunRebuild rebuild(index, run, sets.sets()[i], operands, tables);
    try {
      if (!rebuild.judge()) {
        sets.reject(i);
        continue;
      }
      if (rebuild.lost().empty() && tried)
        break;  // nothing to rebuild: the decode's failure stands
      // What the decode tried is not kept.
      if (tried) {
        if (outfilename[0] != '\0' && !to_standard_output) remove_entry(outfilename);
        std::snprintf(outfilename, sizeof outfilename, "%s", output != nullptr ? output : "");
      }
      const std::string lost = numbers_text(rebuild.lost());
      if (rebuild.lost().size() > rebuild.usable()) {
        const size_t more = rebuild.lost().size() - rebuild.usable();
        std::string text = shown + ": ";
        if (!rebuild.missing().empty()) {
          text += text_of(missing_text, numbers_text(rebuild.missing()).c_str(),
                          ll(rebuild.found()), ll(rebuild.highest()));
        } else {
          text += text_of(damaged_text, lost.c_str());
        }
        text += text_of(needed_text, rebuild.usable(), more);
        report(0, "%s\n", text.c_str());
        tables.restore();
        return Rebuilt::failed;
      }
      // On the workers; where that runs out of memory or a read fails, once more on this
      // thread alone.
      bool refused = false;
      bool right = false;
      for (unsigned count : {coding_workers(), 0U}) {
        // Threads only where the address space has room for their stacks beside the rest:
        // the rebuild on this thread alone needs less.
        if (count > 0 && !Headroom(size_t{count + 2} << 21).held()) count = 0;
        rebuild.clear_error();
        try {
          Workers workers(count);
          right = rebuild.rebuild(workers, to_standard_output) &&
                  (!to_standard_output || rebuild.emit(outfilename, false, refused)) &&
                  rebuild.emit(outfilename, true, refused);
        } catch (const std::bad_alloc&) {
          if (rebuild.created() && !to_standard_output) remove_entry(outfilename);
          if (count == 0) throw;
          continue;
        }
        if (right || refused || rebuild.error() == 0 || count == 0) break;
      }
      tables.restore();
      if (refused) return Rebuilt::failed;
      if (!right) {
        report(rebuild.error(), "%s\n",
               (shown + ": " + text_of(cannot_text, lost.c_str())).c_str());
        return Rebuilt::failed;
      }
      if (!rebuild.lost().empty())
        say(rebuilt_message, shown.c_str(), lost.c_str(), rebuild.lost().size());
      return Rebuilt::done;
    } catch (const std::bad_alloc&) {  // more than this process may hold, even in ranges
      if (rebuild.created() && !to_standard_output) remove_entry(outfilename);
      tables.restore();
      const std::string lost = numbers_text(rebuild.lost());
      report(ENOMEM, "%s\n",
             (lost.empty() ? shown : shown + ": " + text_of(cannot_text, lost.c_str())).c_str());
      return Rebuilt::failed;
    }
  }
  tables.restore();
  if (tried) {
    FailureHold::print(held);
    return Rebuilt::failed;
  }
  return Rebuilt::not_protected;
}

namespace {

// The data sections of a protected run that its index did not find whole, and the set's
// recovery sections: what --list judges by.
std::pair<size_t, size_t> list_counts(const Index& index, const Run& run, const PileSets& sets,
                                      size_t r) {
  const RecoverySet& set = sets.sets()[sets.candidates(r).front()];
  const Layout layout = layout_of(set.facts);
  std::vector<bool> present(static_cast<size_t>(std::max<int64_t>(layout.sections, 0)));
  for (const uint32_t i : run.sections) {
    const IndexedSection& section = index.sections()[i];
    if (section.number >= 1 && section.number <= layout.sections && section.end_cut)
      present[static_cast<size_t>(section.number - 1)] = true;
  }
  size_t missing = 0;
  for (uint64_t number = 1; number <= layout.slices; ++number)
    if (!present[number - 1]) ++missing;
  return {missing, set.recovery.size()};
}

}  // namespace

bool protected_list_rebuildable(const Index& index, const Run& run, const PileSets& sets,
                                size_t r) {
  const auto [missing, recovery] = list_counts(index, run, sets, r);
  return missing > 0 && missing <= recovery;
}

std::string protected_list_line(const Index& index, const Run& run, const PileSets& sets,
                                size_t r) {
  const auto [missing, recovery] = list_counts(index, run, sets, r);
  if (run.verdict != RunVerdict::complete && missing > 0 && missing <= recovery)
    return shown_name(run_file_name(index, run)) + ": " +
           text_of(list_rebuildable_text, missing, recovery);
  return list_line(index, run) + text_of(list_recovery_text, recovery);
}

}  // namespace veldor
