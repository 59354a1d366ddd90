// The runs of an indexed pile: its sections grouped into the files they make, in number
// order, with identical copies kept once, and whether each run can be decoded; and the
// texts that say which runs a pile holds and what is missing.
#include "decoder/runs.h"

#include <algorithm>
#include <cstdarg>
#include <map>
#include <tuple>

#include "platform/formatted.h"

namespace veldor {
namespace {

// The texts of the runs: each one after the run's name and ": ".
constexpr const char* complete_text = "complete, %lld sections";
constexpr const char* conflict_text = "two different sections %lld";
constexpr const char* missing_text = "sections %s missing (%lld found, highest %lld)";
constexpr const char* no_begin_text = "section 1 has no begin line";
constexpr const char* end_too_early_text =
    "the end line stands in section %lld, before section %lld";
constexpr const char* no_end_text = "sections after %lld missing (no end line)";
constexpr const char* peer_no_end_text = "no end line";
// The texts of a pile.
constexpr const char* no_section_text = "no section found";
constexpr const char* output_count_text = "--output names one file, but the operands hold %zu";
constexpr const char* decode_prefix_text = "%s:%lld: ";

// A copy that reached its end: an own section its END cut line, a peer's its end line.
bool whole(const IndexedSection& section) {
  return section.kind == SectionKind::peer ? section.peer_end : section.end_cut;
}

// The sections of one name (and total), as the pile holds them.
struct Group {
  Run::Kind kind = Run::Kind::split;
  NameId name = no_name;
  int64_t total = 0;
  std::vector<uint32_t> members;
};

// The copies of one number in `members[from, to)`: the one kept, and whether two of them
// conflict. Identical copies are one; a copy cut short yields to a whole one.
uint32_t keep_one(const std::vector<IndexedSection>& all, const std::vector<uint32_t>& members,
                  size_t from, size_t to, bool& conflict) {
  size_t kept = from;
  for (size_t i = from; i < to; ++i) {
    if (whole(all[members[i]])) {
      kept = i;
      break;
    }
  }
  const IndexedSection& chosen = all[members[kept]];
  conflict = false;
  for (size_t i = from; i < to; ++i) {
    const IndexedSection& other = all[members[i]];
    if (other.hash != chosen.hash && whole(other) == whole(chosen)) conflict = true;
  }
  return members[kept];
}

// Judges a run of the program's own from its numbers and its end lines (D45.3).
void judge_split(const Index& index, Run& run, EndJudge judge) {
  const auto& all = index.sections();
  if (run.verdict == RunVerdict::conflict) return;
  const int64_t highest = all[run.sections.back()].number;
  if (static_cast<int64_t>(run.sections.size()) != highest) {
    run.verdict = RunVerdict::missing;
    return;
  }
  const IndexedSection& first = all[run.sections.front()];
  if (!first.has_begin) {
    run.verdict = RunVerdict::no_begin;
    return;
  }
  const EndRule rule = judge(index, first);
  for (size_t i = 0; i + 1 < run.sections.size(); ++i) {
    if (end_line_of(all[run.sections[i]], rule)) {
      run.verdict = RunVerdict::end_too_early;
      run.number = all[run.sections[i]].number;
      run.next = all[run.sections[i + 1]].number;
      return;
    }
  }
  if (!end_line_of(all[run.sections.back()], rule)) run.verdict = RunVerdict::no_end;
}

// The runs of one group: its copies collapsed number by number; a number 1 that holds its
// begin line and its end line is a run of its own.
void runs_of(const Index& index, Group& group, EndJudge judge, std::vector<Run>& runs) {
  const auto& all = index.sections();
  auto number = [&](uint32_t i) { return group.kind == Run::Kind::peer ? 1 : all[i].number; };
  std::stable_sort(group.members.begin(), group.members.end(),
                   [&](uint32_t a, uint32_t b) { return number(a) < number(b); });
  Run run;
  run.kind = group.kind;
  run.name = group.name;
  run.total = group.total;
  run.first = SIZE_MAX;
  Run single = run;
  single.kind = Run::Kind::single;
  for (size_t from = 0; from < group.members.size();) {
    size_t to = from;
    size_t first = SIZE_MAX;
    while (to < group.members.size() && number(group.members[to]) == number(group.members[from])) {
      first = std::min<size_t>(first, group.members[to]);
      ++to;
    }
    bool conflict = false;
    const uint32_t kept = keep_one(all, group.members, from, to, conflict);
    const IndexedSection& section = all[kept];
    if (!conflict && group.kind == Run::Kind::split && section.number == 1 && section.has_begin &&
        end_line_of(section, judge(index, section))) {
      single.sections.push_back(kept);
      single.first = first;
    } else {
      if (conflict && run.verdict != RunVerdict::conflict) {
        run.verdict = RunVerdict::conflict;
        run.number = number(kept);
      }
      run.sections.push_back(kept);
      run.first = std::min(run.first, first);
    }
    from = to;
  }
  if (!single.sections.empty()) runs.push_back(single);
  if (run.sections.empty()) return;
  if (run.kind == Run::Kind::peer) {
    if (run.verdict != RunVerdict::conflict && !all[run.sections.front()].peer_end)
      run.verdict = RunVerdict::peer_no_end;
  } else {
    judge_split(index, run, judge);
  }
  runs.push_back(std::move(run));
}

// The name a run is shown by: its name field, or its begin line's name where that is empty.
std::string_view run_name(const Index& index, const Run& run) {
  const std::string_view name = index.name(run.name);
  if (!name.empty() || run.sections.empty()) return name;
  return index.name(index.sections()[run.sections.front()].begin_name);
}

}  // namespace

EndRule run_end_rule(const Index& index, const IndexedSection& first) {
  std::array<unsigned char, 256> block;
  const unsigned char* chars = index.table(first.table);
  const bool from_block = chars && reverse_of(chars, block);
  return end_rule_for(from_block ? block : table, first.first_count, first.first_length);
}

std::vector<Run> group_runs(const Index& index, EndJudge judge) {
  const auto& all = index.sections();
  std::vector<Group> groups;
  std::map<std::tuple<bool, NameId, int64_t>, size_t> places;
  for (uint32_t i = 0; i < all.size(); ++i) {
    const IndexedSection& section = all[i];
    const bool peer = section.kind == SectionKind::peer;
    const auto key = peer ? std::make_tuple(true, section.begin_name, int64_t{0})
                          : std::make_tuple(false, section.name, section.total);
    auto [place, added] = places.emplace(key, groups.size());
    if (added) {
      Group group;
      group.kind = peer ? Run::Kind::peer : Run::Kind::split;
      group.name = peer ? section.begin_name : section.name;
      group.total = peer ? 0 : section.total;
      groups.push_back(std::move(group));
    }
    groups[place->second].members.push_back(i);
  }
  std::vector<Run> runs;
  for (Group& group : groups) runs_of(index, group, judge, runs);
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return a.first < b.first; });
  return runs;
}

std::string shown_name(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto u = static_cast<unsigned char>(c);
    if (u < ' ' || u == 127) c = '?';
  }
  return shown;
}

void append_numbers(std::string& text, int64_t from, int64_t to) {
  if (!text.empty()) text += ", ";
  text += std::to_string(from);
  if (to == from + 1) text += ", " + std::to_string(to);
  if (to > from + 1) text += " to " + std::to_string(to);
}

std::string missing_numbers(const Index& index, const Run& run) {
  std::string text;
  int64_t expected = 1;
  for (const uint32_t i : run.sections) {
    const int64_t number = index.sections()[i].number;
    if (expected < number) append_numbers(text, expected, number - 1);
    expected = number + 1;
  }
  return text;
}

std::string run_failure(const Index& index, const Run& run) {
  const std::string name = shown_name(run_name(index, run)) + ": ";
  const auto& all = index.sections();
  switch (run.verdict) {
    case RunVerdict::complete:
      return "";
    case RunVerdict::conflict:
      return name + text_of(conflict_text, ll(run.number));
    case RunVerdict::missing:
      return name + text_of(missing_text, missing_numbers(index, run).c_str(),
                            ll(static_cast<int64_t>(run.sections.size())),
                            ll(all[run.sections.back()].number));
    case RunVerdict::no_begin:
      return name + no_begin_text;
    case RunVerdict::end_too_early:
      return name + text_of(end_too_early_text, ll(run.number), ll(run.next));
    case RunVerdict::no_end:
      return name + text_of(no_end_text, ll(all[run.sections.back()].number));
    case RunVerdict::peer_no_end:
      return name + peer_no_end_text;
  }
  return "";
}

std::string list_line(const Index& index, const Run& run) {
  if (run.verdict != RunVerdict::complete) return run_failure(index, run);
  return shown_name(run_name(index, run)) + ": " +
         text_of(complete_text, ll(static_cast<int64_t>(run.sections.size())));
}

std::string no_section_failure() { return no_section_text; }

std::string output_count_failure(size_t files) { return text_of(output_count_text, files); }

std::string decode_failure_prefix(std::string_view operand, int64_t line) {
  return text_of(decode_prefix_text, shown_name(operand).c_str(), ll(line));
}

}  // namespace veldor
