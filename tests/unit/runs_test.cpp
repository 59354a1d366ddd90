// The runs of a pile: sections grouped by name field and total, ordered by number,
// identical copies kept once, conflicts, completeness, and the lines that say so.
#include "decoder/runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pile.h"

namespace {

using veldor::Index;
using veldor::Run;
using veldor::RunVerdict;
using veldor_test::mail;
using veldor_test::mailbox;
using veldor_test::split_run;
using veldor_test::TempDir;

// Every test but the last two draws on this data, whole or as a slice. The tests that name
// sections by number need the default settings to split it into exactly seven, which they assert
// before indexing.
const std::string photo = veldor_test::random_bytes(5000, 23);

// The runs of a pile, and their --list lines.
struct Grouped {
  // Must stay beside the runs: a run holds only positions in this index, so its sections and its
  // list line can't be read without it.
  Index index;
  std::vector<Run> runs;
  // Parallel to runs: lines[i] is the list line of runs[i].
  std::vector<std::string> lines;
};

// Lines are appended and not cleared first, so each call needs a fresh Grouped; a reused one would
// still show the lines of the earlier pile at the front.
void group(Grouped& g, const TempDir& dir, const std::string& pile,
           veldor::EndJudge judge = veldor::run_end_rule) {
  veldor_test::index_text(g.index, dir, "pile", pile);
  g.runs = veldor::group_runs(g.index, judge);
  for (const Run& run : g.runs) g.lines.push_back(veldor::list_line(g.index, run));
}

// Translates a run's entries, which are positions in the index, into the section numbers, keeping
// the run's order so that a test can check the sorting.
std::vector<int64_t> numbers(const Grouped& g, const Run& run) {
  std::vector<int64_t> found;
  for (uint32_t i : run.sections) found.push_back(g.index.sections()[i].number);
  return found;
}

// Changes the first occurrence only. If the text is absent, the expectation names it and replace
// then throws std::out_of_range, so a test can't go on with an unaltered section.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(Runs, ShuffledRunWithDoublesIsOneCompleteRunInNumberOrder) {
  TempDir dir;
  const auto run = split_run(dir, "IMG.JPG", photo);
  ASSERT_EQ(run.size(), 7U);
  // A copy of section 4 that differs from the original in its line ends alone; it has to count as
  // identical, not as a conflict.
  std::string lf_only = run[3];
  std::erase(lf_only, '\r');
  // Ten messages for seven sections: 2, 4 and 7 come twice, and each double must be dropped.
  const std::string pile = mailbox(run, {5, 2, 7, 3, 1, 4, 6}) + mail("again", run[1]) +
                           mail("forwarded", lf_only) + mail("again", run[6]);
  Grouped g;
  group(g, dir, pile);
  ASSERT_EQ(g.runs.size(), 1U);
  EXPECT_EQ(g.lines[0], "IMG.JPG: complete, 7 sections");
  EXPECT_EQ(numbers(g, g.runs[0]), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(g.runs[0].kind, Run::Kind::split);
}

// Each pile of the run's sections and its one line.
TEST(Runs, WhatAPileOfOneRunLacks) {
  TempDir dir;
  const auto run = split_run(dir, "IMG.JPG", photo);
  ASSERT_EQ(run.size(), 7U);
  // Alters one data character of a section. The search finds the first line after the BEGIN marker
  // that starts with M, a full uuencode line, and steps into its data. Writing A, or B where an A
  // stands, guarantees a difference while the length and the line structure stay the same.
  auto changed = [&](int number) {
    std::string s = run[static_cast<size_t>(number - 1)];
    const size_t at = s.find("\nM", s.find("BEGIN")) + 20;
    s[at] = s[at] == 'A' ? 'B' : 'A';
    return s;
  };
  // Drops everything from the closing marker on, as when a message was truncated at its end.
  auto cut_short = [&](int number) {
    const std::string& s = run[static_cast<size_t>(number - 1)];
    return s.substr(0, s.find("END---"));
  };
  // The zero-length line and the "end" line that close a uuencoded file, put into section 5 below
  // to end the run too soon.
  const std::string end_line = "`\r\nend\r\n";
  struct Case {
    const char* what;
    std::string pile;
    std::string line;
  };
  // Numbers missing singly or in pairs are listed one by one (3, 5, 6), while 2 to 6 is shown as a
  // range. A lost last section leaves no gap, so it shows only through the missing end line. A cut
  // copy yields to a whole one and is accepted when it stands alone; two cut copies conflict only
  // because one character differs, both being cut to the same length.
  const std::vector<Case> cases = {
      {"first missing", mailbox(run, {2, 3, 4, 5, 6, 7}),
       "IMG.JPG: sections 1 missing (6 found, highest 7)"},
      {"middle missing", mailbox(run, {7, 1, 4, 2}),
       "IMG.JPG: sections 3, 5, 6 missing (4 found, highest 7)"},
      {"a range missing", mailbox(run, {1, 7}),
       "IMG.JPG: sections 2 to 6 missing (2 found, highest 7)"},
      {"last missing", mailbox(run, {1, 2, 3, 4, 5, 6}),
       "IMG.JPG: sections after 6 missing (no end line)"},
      {"doubled differently", mailbox(run, {1, 2, 3, 4, 5, 6, 7}) + mail("4", changed(4)),
       "IMG.JPG: two different sections 4"},
      {"cut short and whole", mail("4", cut_short(4)) + mailbox(run, {1, 2, 3, 4, 5, 6, 7}),
       "IMG.JPG: complete, 7 sections"},
      {"cut short alone", mailbox(run, {1, 2, 3, 5, 6, 7}) + mail("4", cut_short(4)),
       "IMG.JPG: complete, 7 sections"},
      {"two copies cut short differently",
       mailbox(run, {1, 2, 3, 5, 6, 7}) + mail("4", cut_short(4)) +
           mail("4", changed(4).substr(0, cut_short(4).size())),
       "IMG.JPG: two different sections 4"},
      {"no begin line", replaced(mailbox(run, {1, 2, 3, 4, 5, 6, 7}), "begin 644 IMG.JPG", "gone"),
       "IMG.JPG: section 1 has no begin line"},
      {"end line too early",
       mailbox(run, {1, 2, 3, 4}) + mail("5", replaced(run[4], "END---", end_line + "END---")) +
           mailbox(run, {6, 7}),
       "IMG.JPG: the end line stands in section 5, before section 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Grouped g;
    group(g, dir, c.pile);
    ASSERT_EQ(g.runs.size(), 1U);
    EXPECT_EQ(g.lines[0], c.line);
    // The expected verdict is read off the expected line, so a new case needs no separate field
    // for it.
    EXPECT_EQ(g.runs[0].verdict == RunVerdict::complete, c.line.ends_with("complete, 7 sections"));
    if (g.runs[0].verdict != RunVerdict::complete) {
      EXPECT_EQ(veldor::run_failure(g.index, g.runs[0]), c.line);
    }
  }
}

// Which "end" line ends the run is the judge's to say.
TEST(Runs, EndLinesAreJudgedByTheRunsRule) {
  TempDir dir;
  const auto run = split_run(dir, "IMG.JPG", photo);
  Grouped g;
  // A judge for a table in which "e" counts a byte: "end" and its newline are data.
  group(g, dir, mailbox(run, {1, 2, 3, 4, 5, 6, 7}),
        [](const Index&, const veldor::IndexedSection&) { return veldor::EndRule{4}; });
  ASSERT_EQ(g.runs.size(), 1U);
  // The same seven sections are complete under the default rule. With the end line refused by the
  // judge, the run counts as open after its highest section.
  EXPECT_EQ(g.lines[0], "IMG.JPG: sections after 7 missing (no end line)");
}

TEST(Runs, ControlCharactersInANameAreShownAsQuestionMarks) {
  TempDir dir;
  const auto run = split_run(dir, "IMG.JPG", photo);
  std::string pile;
  // The new name is five characters longer and is followed by five fewer spaces, so the word
  // "section" keeps its column. The begin line in section 1 keeps the plain name, which shows that
  // the listed name comes from the section heading.
  for (int number : {1, 2, 4}) {
    pile += mail("x", replaced(run[static_cast<size_t>(number - 1)], "IMG.JPG        section",
                               "IM\x1b[2JG.JPG\x7f   section"));
  }
  Grouped g;
  group(g, dir, pile);
  ASSERT_EQ(g.runs.size(), 1U);
  // Only the escape and delete bytes become question marks; the printable "[2J" stays. Section 4
  // has no end line either, but the gap is what gets reported.
  EXPECT_EQ(g.lines[0], "IM?[2JG.JPG?: sections 3 missing (3 found, highest 4)");
}

#if !defined(_WIN32)
// Two runs, a single section, peers' files doubled, different and cut short: each a run of
// its own, in the order of its first section.
TEST(Runs, SeveralRunsAndPeersInOnePile) {
  TempDir dir;
  const auto img = split_run(dir, "IMG.JPG", photo);
  veldor_test::SplitSettings xx;
  xx.xx = true;
  const auto doc = split_run(dir, "DOC.TXT", photo.substr(0, 2000), xx);
  veldor_test::SplitSettings one;
  // Large enough for the 700 bytes to fit into one section.
  one.section_size = 32767;
  const auto single = split_run(dir, "ONE.BIN", photo.substr(0, 700), one);
  ASSERT_EQ(single.size(), 1U);
  const std::string peer = veldor_test::gnu_uuencode("peer.bin", photo.substr(0, 300));
  // The same name and length as peer, but the data starts one byte later, so the two copies
  // conflict.
  const std::string other = veldor_test::gnu_uuencode("peer.bin", photo.substr(1, 300));
  const std::string lost = veldor_test::gnu_uuencode("lost.bin", photo.substr(0, 600));
  // DOC.TXT opens the pile with its section 2, so it is listed first although its section 1 comes
  // much later. IMG.JPG gets 3, 1 and 2: no gap, but no end.
  const std::string pile = mail("d2", doc[1]) + mail("peer", peer) + mailbox(img, {3, 1}) +
                           mail("lost", lost.substr(0, 200)) + mail("d1", doc[0]) +
                           mail("one", single[0]) + mail("peer again", peer) + mail("img", img[1]) +
                           mail("d3", doc[2]) + mail("other", other);
  Grouped g;
  group(g, dir, pile);
  ASSERT_EQ(doc.size(), 3U);
  EXPECT_EQ(g.lines, (std::vector<std::string>{
                         "DOC.TXT: complete, 3 sections",
                         "peer.bin: two different sections 1",
                         "IMG.JPG: sections after 3 missing (no end line)",
                         "lost.bin: no end line",
                         "ONE.BIN: complete, 1 sections",
                     }));
  ASSERT_EQ(g.runs.size(), 5U);
  EXPECT_EQ(g.runs[0].kind, Run::Kind::split);
  EXPECT_EQ(g.runs[1].kind, Run::Kind::peer);
  EXPECT_EQ(g.runs[4].kind, Run::Kind::single);

  // Without the different copy the peer's file is one, and complete.
  Grouped twice;
  group(twice, dir, mail("peer", peer) + mail("peer again", peer));
  EXPECT_EQ(twice.lines, (std::vector<std::string>{"peer.bin: complete, 1 sections"}));
}
#endif

TEST(Runs, MoreThanAThousandSectionsShuffled) {
  TempDir dir;
  veldor_test::SplitSettings small;
  small.section_size = 62;
  // 54000 bytes make 1200 full uuencode lines of 45 bytes, which the small section size spreads
  // over more than a thousand sections.
  const auto run = split_run(dir, "MANY.BIN", veldor_test::random_bytes(45 * 1200, 4), small);
  ASSERT_GT(run.size(), 1000U);
  const int n = static_cast<int>(run.size());
  Grouped g;
  group(g, dir, mailbox(run, veldor_test::shuffled(n, 77)));
  ASSERT_EQ(g.runs.size(), 1U);
  EXPECT_EQ(g.lines[0], "MANY.BIN: complete, " + std::to_string(n) + " sections");
  const auto found = numbers(g, g.runs[0]);
  for (int i = 0; i < n; ++i) ASSERT_EQ(found[static_cast<size_t>(i)], i + 1);

  // Every tenth one lost: all of them named.
  std::vector<int> order;
  std::string lost;
  for (int i = 1; i <= n; ++i) {
    // Drops 5, 15, 25 and so on, never two neighbours, so no range can form in the message. The
    // count n must not itself end in 5: a lost last section would be expected in the list, though
    // no gap reveals it.
    if (i % 10 == 5) {
      lost += (lost.empty() ? "" : ", ") + std::to_string(i);
    } else {
      order.push_back(i);
    }
  }
  Grouped missing;
  // The order is ascending here, so its last element is also the highest number found.
  group(missing, dir, mailbox(run, order));
  ASSERT_EQ(missing.runs.size(), 1U);
  EXPECT_EQ(missing.lines[0], "MANY.BIN: sections " + lost + " missing (" +
                                  std::to_string(order.size()) + " found, highest " +
                                  std::to_string(order.back()) + ")");
}

TEST(Runs, TextsOfAPile) {
  EXPECT_EQ(veldor::no_section_failure(), "no section found");
  EXPECT_EQ(veldor::output_count_failure(3), "--output names one file, but the operands hold 3");
  // The tab in the file name becomes a question mark, as control characters do in a run's name.
  EXPECT_EQ(veldor::decode_failure_prefix("in\tbox", 502), "in?box:502: ");
  TempDir dir;
  Grouped g;
  // A begin-base64 block is not taken for a section, so the pile yields no run and group adds no
  // line.
  group(g, dir, "From a@example.org\n\nNo sections here.\nbegin-base64 644 x\nend\n");
  EXPECT_TRUE(g.runs.empty());
}

}  // namespace
