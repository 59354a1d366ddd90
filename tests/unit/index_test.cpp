// The assembly index: the sections of a pile found in one pass, with their places, fields,
// end lines and hashes, over the program's own split runs, peers' files and mail around
// them.
#include "decoder/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/runs.h"
#include "pile.h"
#include "platform/stream.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using veldor::end_line_of;
using veldor::Index;
using veldor::IndexedSection;
using veldor::SectionKind;
using veldor_test::mailbox;
using veldor_test::split_run;
using veldor_test::TempDir;

const std::string photo = veldor_test::random_bytes(5000, 23);

// The bytes of a section's range.
std::string range_of(const std::string& pile, const IndexedSection& s) {
  return pile.substr(static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start));
}

// The line number at an offset of a pile that holds no line longer than one read.
int64_t line_at(const std::string& pile, int64_t offset) {
  return 1 + std::count(pile.begin(), pile.begin() + offset, '\n');
}

// The indexed section of each number, in number order (numbers must be 1 to n once each).
std::vector<IndexedSection> by_number(const Index& index) {
  std::vector<IndexedSection> sections = index.sections();
  std::sort(sections.begin(), sections.end(),
            [](const IndexedSection& a, const IndexedSection& b) { return a.number < b.number; });
  for (size_t i = 0; i < sections.size(); ++i)
    EXPECT_EQ(sections[i].number, static_cast<int64_t>(i + 1));
  return sections;
}

TEST(Index, FindsEverySectionOfAShuffledMailboxWithItsFrame) {
  TempDir dir;
  const auto run = split_run(dir, "IMG.JPG", photo);
  ASSERT_EQ(run.size(), 7U);
  const std::string box = mailbox(run, veldor_test::shuffled(7, 5));
  Index index;
  veldor_test::index_text(index, dir, "inbox.mbox", box);
  ASSERT_EQ(index.sections().size(), 7U);
  const auto sections = by_number(index);
  const veldor::EndRule rule = veldor::run_end_rule(index, sections[0]);
  for (const IndexedSection& s : sections) {
    SCOPED_TRACE("section " + std::to_string(s.number));
    const std::string& file = run[static_cast<size_t>(s.number - 1)];
    // From the size header (number 1) or the section line to the END cut line.
    EXPECT_EQ(range_of(box, s), file.substr(2));
    EXPECT_EQ(s.first_line, line_at(box, s.start));
    EXPECT_EQ(s.kind, SectionKind::own);
    EXPECT_EQ(index.name(s.name), "IMG.JPG");
    EXPECT_EQ(s.total, 8);  // the encoder's estimate
    EXPECT_TRUE(s.end_cut);
    EXPECT_EQ(s.size_header, s.number == 1 ? 5000 : -1);
    EXPECT_EQ(s.has_begin, s.number == 1);
    EXPECT_EQ(end_line_of(s, rule) != nullptr, s.number == 7);
  }
  EXPECT_EQ(index.name(sections[0].begin_name), "IMG.JPG");
  EXPECT_EQ(sections[0].first_count, 'M');
  EXPECT_EQ(sections[0].first_length, 62);
  const auto* end = end_line_of(sections[6], rule);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(box.compare(static_cast<size_t>(end->offset), 5, "end\r\n"), 0);
  EXPECT_EQ(end->line, line_at(box, end->offset));
  EXPECT_EQ(index.names(), 1U);  // the name field and the begin line's name, kept once
}

// Copies of one section that travelled differently hash alike; a changed character does not.
TEST(Index, HashIgnoresCrTrailingBlanksBlankLinesAndWhereReadsEnd) {
  TempDir dir;
  const auto run = split_run(dir, "IMG.JPG", photo);
  const std::string box = mailbox(run, {3, 1, 2, 4, 5, 6, 7});
  auto without_cr = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
  };
  // Every data line changed by `change` (its text without CR and line feed).
  auto data_lines = [](const std::string& s, std::string (*change)(const std::string&)) {
    std::string out;
    for (size_t at = 0; at < s.size();) {
      const size_t end = s.find('\n', at);
      const std::string line = s.substr(at, end - at + 1);
      at = end + 1;
      const bool cr = line.size() >= 2 && line[line.size() - 2] == '\r';
      const std::string text = line.substr(0, line.size() - (cr ? 2 : 1));
      out += text.starts_with("M") ? change(text) : line;
    }
    return out;
  };
  // Filler lines that put the end of the first read inside section 3, at several places.
  auto across_reads = [](const std::string& s, size_t into) {
    std::string filler;
    while (filler.size() + 64 < veldor::Stream::buffer_size - 300 + into)
      filler += std::string(63, 'x') + "\n";
    return filler + s;
  };
  Index reference;
  veldor_test::index_text(reference, dir, "reference", box);
  const auto expected = by_number(reference);
  struct Case {
    const char* what;
    std::string pile;
  };
  const std::vector<Case> cases = {
      {"line feeds alone", without_cr(box)},
      {"trailing blanks", data_lines(box, [](const std::string& t) { return t + " \t \r\n"; })},
      {"blank lines between", data_lines(box, [](const std::string& t) { return t + "\r\n\r\n"; })},
      {"CRs inside lines",
       data_lines(box, [](const std::string& t) { return "\r" + t + "\r\r\n"; })},
      {"across reads, CR LF", across_reads(box, 0)},
      {"across reads, mid line", across_reads(box, 31)},
      {"across reads, line feeds", across_reads(without_cr(box), 77)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Index index;
    veldor_test::index_text(index, dir, "copy", c.pile);
    ASSERT_EQ(index.sections().size(), 7U);
    const auto got = by_number(index);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].hash, expected[i].hash) << "section " << i + 1;
      EXPECT_EQ(got[i].size_header, expected[i].size_header);
      EXPECT_EQ(got[i].end_cut, expected[i].end_cut);
      EXPECT_EQ(got[i].has_begin, expected[i].has_begin);
      EXPECT_EQ(end_line_of(got[i], {}) != nullptr, i == 6);
      EXPECT_EQ(range_of(c.pile, got[i]).substr(0, 5), range_of(box, expected[i]).substr(0, 5));
    }
  }
  // One character of section 5's data changed: only its hash changes.
  std::string changed = box;
  const size_t at = changed.find("BEGIN", changed.find("section  5/8")) + 80;
  changed[at] = changed[at] == 'M' ? 'N' : 'M';
  Index index;
  veldor_test::index_text(index, dir, "changed", changed);
  const auto got = by_number(index);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].hash == expected[i].hash, i != 4);
}

// Which lines open a section of the program's own, and where it starts and ends.
TEST(Index, SectionStartsAtASectionLineThatABeginCutLineConfirms) {
  TempDir dir;
  const auto run = split_run(dir, "IMG.JPG", photo);
  const std::string s1 = run[0].substr(2), s2 = run[1].substr(2);
  const std::string size_header = s1.substr(0, s1.find("\r\n") + 2);
  const std::string section_line_2 = s2.substr(0, s2.find("\r\n") + 2);
  const std::string from_line_1 = s1.substr(s1.find("IMG.JPG        section"));
  struct Case {
    const char* what;
    std::string pile;
    size_t sections;
    std::string first_starts;  // the first section's range begins so
    int64_t size_header;
  };
  const std::vector<Case> cases = {
      {"a section line quoted in mail",
       "> " + section_line_2 + "text\n" + section_line_2 + "text\n", 0, "", -1},
      {"blank lines before the cut line",
       section_line_2 + "\n \n\t\r\n" + s2.substr(s2.find("BEGIN")), 1,
       "IMG.JPG        section  2/8", -1},
      {"a size header is number 1's alone", size_header + s2, 1, "IMG.JPG        section  2/8", -1},
      {"text between size header and section line", size_header + "hello\n" + from_line_1, 1,
       "IMG.JPG        section  1/8", -1},
      {"size header, encoded size and blanks", s1, 1, "     IMG.JPG:  decoded size: 5000", 5000},
      {"section number 0",
       "X   section  0/8   VELDOR ver 2.0 by TORVASK\n\n" + s2.substr(s2.find("BEGIN")), 0, "", -1},
      {"two section lines, the second counts",
       "X   section  4/8   VELDOR ver 2.0 by TORVASK\n" + s2, 1, "IMG.JPG        section  2/8", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Index index;
    veldor_test::index_text(index, dir, "pile", "From x\n\n" + c.pile + "\n-- \nfooter\n");
    const std::string pile = "From x\n\n" + c.pile + "\n-- \nfooter\n";
    ASSERT_EQ(index.sections().size(), c.sections);
    if (c.sections == 0) continue;
    const IndexedSection& s = index.sections()[0];
    EXPECT_EQ(range_of(pile, s).substr(0, c.first_starts.size()), c.first_starts);
    EXPECT_EQ(s.size_header, c.size_header);
    EXPECT_TRUE(s.end_cut);
    EXPECT_TRUE(range_of(pile, s).ends_with(
        "END------------------------Cut Here--------------------------\r\n"));
  }
}

TEST(Index, SectionCutShortEndsWhereTheNextOneStarts) {
  TempDir dir;
  const auto run = split_run(dir, "IMG.JPG", photo);
  std::vector<std::string> damaged = run;
  damaged[1] = damaged[1].substr(0, damaged[1].find("END---"));  // lost on the way
  const std::string box = mailbox(damaged, {1, 2, 3});
  Index index;
  veldor_test::index_text(index, dir, "box", box);
  ASSERT_EQ(index.sections().size(), 3U);
  const IndexedSection& two = index.sections()[1];
  EXPECT_FALSE(two.end_cut);
  EXPECT_EQ(two.end, index.sections()[2].start);
  EXPECT_TRUE(range_of(box, two).ends_with("Subject: message 3\n\n\r\n"));
  EXPECT_TRUE(index.sections()[2].end_cut);
}

// D22's end line among lines that begin "end", and a checksum line after it.
TEST(Index, KeepsTheEndLinesThatD22ChoosesAmong) {
  TempDir dir;
  // The xxencode table: "e" counts 42 bytes, so a 58-character line that begins "end" is
  // data; the first data line ("h", 45 bytes) switches the decoder to it.
  const std::string data_end = std::string("end").append(54, 'A');
  const std::string full = std::string("h").append(60, '+');
  const std::string pile =
      "\nX              section  1/1   VELDOR ver 2.0 by TORVASK\n\n"
      "BEGIN----------------------Cut Here--------------------------\n"
      "begin 644 X\n" +
      full + "\n" + data_end + "\n" + full + "\n" + data_end +
      "\n+\nend\nX:  decoded crc32: 0123abcd\n"
      "END------------------------Cut Here--------------------------\n";
  Index index;
  veldor_test::index_text(index, dir, "pile", pile);
  ASSERT_EQ(index.sections().size(), 1U);
  const IndexedSection& s = index.sections()[0];
  EXPECT_EQ(s.end_lines, 3);
  EXPECT_EQ(s.ends[0].length, 58);
  EXPECT_EQ(s.ends[1].length, 4);
  EXPECT_EQ(s.ends[1].offset, static_cast<int64_t>(pile.find("\nend\n") + 1));
  EXPECT_TRUE(s.ends[1].crc_follows);
  EXPECT_EQ(s.ends[1].crc, 0x0123abcdU);
  EXPECT_FALSE(s.ends[0].crc_follows);
  const veldor::EndRule rule = veldor::run_end_rule(index, s);
  EXPECT_EQ(rule.data_length, 58);  // 14 cells and the newline, no excess
  EXPECT_EQ(end_line_of(s, rule), &s.ends[1]);
  EXPECT_EQ(end_line_of(s, veldor::EndRule{}), &s.ends[0]);  // "e" not in the table
}

TEST(Index, TableBlockOfEverySection) {
  TempDir dir;
  veldor_test::SplitSettings settings;
  settings.table_block = true;
  settings.xx = true;
  const auto run = split_run(dir, "TAB.BIN", photo, settings);
  Index index;
  veldor_test::index_text(index, dir, "box", mailbox(run, {2, 1, 3}));
  ASSERT_EQ(index.sections().size(), 3U);
  for (const IndexedSection& s : index.sections()) {
    EXPECT_TRUE(s.table_block && s.table_complete) << s.number;
    // Kept for number 1 alone, whose block the merge reads.
    EXPECT_EQ(s.table != veldor::no_table, s.number == 1);
  }
  const IndexedSection& one = index.sections()[1];
  ASSERT_EQ(one.number, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(index.table(one.table)), 64),
            reinterpret_cast<const char*>(veldor::xx_chars));
  // The block holds the rule: "e" is 42 in it, and no excess.
  EXPECT_EQ(veldor::run_end_rule(index, one).data_length, 58);
}

#if !defined(_WIN32)
TEST(Index, PeersFilesAreSectionsFromTheirBeginLineToTheirEndLine) {
  TempDir dir;
  const std::string a = veldor_test::gnu_uuencode("a.bin", photo);
  const std::string b = veldor_test::gnu_uuencode("b.bin", photo.substr(0, 900));
  const std::string cut = b.substr(0, b.size() / 2);
  const auto run = split_run(dir, "IMG.JPG", photo);
  const std::string pile = veldor_test::mail("a", a) + veldor_test::mail("b", cut) +
                           veldor_test::mail("own", run[0]) + veldor_test::mail("b again", b);
  Index index;
  veldor_test::index_text(index, dir, "pile", pile);
  ASSERT_EQ(index.sections().size(), 4U);
  const auto& s = index.sections();
  EXPECT_EQ(s[0].kind, SectionKind::peer);
  EXPECT_EQ(index.name(s[0].begin_name), "a.bin");
  EXPECT_TRUE(s[0].peer_end);
  EXPECT_EQ(range_of(pile, s[0]), a);
  // Cut short: it runs on to the next section, the program's own.
  EXPECT_EQ(index.name(s[1].begin_name), "b.bin");
  EXPECT_FALSE(s[1].peer_end);
  EXPECT_EQ(s[1].end, s[2].start);
  EXPECT_EQ(s[2].kind, SectionKind::own);
  EXPECT_EQ(range_of(pile, s[3]), b);
  EXPECT_EQ(s[3].first_line, line_at(pile, s[3].start));
}
#endif

// A begin line's name is the rest of the line after the mode and its blanks (D41), its
// last component (D5); a line that is no begin line starts nothing.
TEST(Index, BeginLineNamesOfPeersFiles) {
  TempDir dir;
  struct Case {
    std::string begin;
    const char* name;  // nullptr: no section
  };
  const std::vector<Case> cases = {
      {"begin 644 my photo.jpg", "my photo.jpg"},
      {"begin 644 ../../etc/x \t", "x"},
      {"begin 644 dir\\sub\\a b", "a b"},
      {"begin 644x foo bar", "x foo bar"},
      {"begin  +644 \t x", "x"},
      {"begin 9 x", nullptr},
      {"begin 644", nullptr},
      {"begin 644   ", nullptr},
      {"begin-base64 644 x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begin);
    Index index;
    veldor_test::index_text(index, dir, "pile", "text\n" + c.begin + "\n`\nend\n");
    ASSERT_EQ(index.sections().size(), c.name ? 1U : 0U);
    if (!c.name) continue;
    EXPECT_EQ(index.name(index.sections()[0].begin_name), c.name);
    EXPECT_TRUE(index.sections()[0].peer_end);
  }
}

// Line numbers count as the reader counts: a line longer than one read once for each read.
TEST(Index, LineNumbersCountReadsOfLongLines) {
  TempDir dir;
  Index index;
  veldor_test::index_text(index, dir, "pile",
                          std::string(600, 'x') + "\nbegin 644 a\n#0V%T\n`\nend\n");
  ASSERT_EQ(index.sections().size(), 1U);
  EXPECT_EQ(index.sections()[0].first_line, 4);  // 601 characters: three reads of 254
  EXPECT_EQ(index.sections()[0].ends[0].line, 7);
}

// What an index found, every field, names as text, for comparing two reads of one pile.
std::vector<std::string> found(const Index& index) {
  std::vector<std::string> lines;
  for (const IndexedSection& s : index.sections()) {
    std::ostringstream line;
    line << s.start << "-" << s.end << "@" << s.first_line << " " << s.number << "/" << s.total
         << index.name(s.name) << "|" << index.name(s.begin_name) << "@" << s.begin_line << " "
         << s.hash << " " << s.end_cut << s.peer_end << s.table_complete << " " << s.size_header
         << " " << s.first_length;
    for (const auto& e : s.ends) line << " " << e.offset << "@" << e.line;
    if (const unsigned char* t = index.table(s.table)) line << std::string(t, t + 64);
    lines.push_back(line.str());
  }
  return lines;
}

// A file read in parts on several threads gives what one scan of it gives, wherever the
// parts begin: inside data lines, mail, a peer's file; and a byte 26 ends it for both.
TEST(Index, ReadInPartsFindsWhatOneScanFinds) {
  TempDir dir;
  veldor_test::SplitSettings small;
  small.section_size = 300;
  small.table_block = true;
  const auto run = split_run(dir, "PARTS.BIN", veldor_test::random_bytes(45 * 2000, 8), small);
  ASSERT_GT(run.size(), 300U);
  const std::string box = mailbox(run, veldor_test::shuffled(static_cast<int>(run.size()), 3));
  std::string with_peer = box;
  with_peer.insert(box.size() / 3, "\nbegin 644 peer.bin\n#0V%T\n`\nend\n");
  std::string stopped = box;
  stopped[box.size() / 2] = '\x1a';
  // Two parts, the second beginning inside number 1's size header: the probe must not take
  // the section to start at its section line.
  const std::string rest = mailbox(run, veldor_test::shuffled(static_cast<int>(run.size()), 4));
  const std::string one = veldor_test::mail("one", run[0]);
  const size_t header_at = one.find("decoded size");
  const size_t filler_lines = (one.size() + rest.size()) / 2 - header_at;
  std::string split_header;
  for (size_t i = 0; i < filler_lines; ++i) split_header += "x\n";
  split_header += one + rest;
  ASSERT_EQ(split_header.substr(split_header.size() / 2 - 10, 22).find("decoded size"), 10U);
  for (const std::string& pile : {box, with_peer, stopped, split_header}) {
    dir.write("pile", pile);
    Index whole;
    ASSERT_EQ(whole.add_file(dir.file("pile").c_str(), 1), Index::Read::done);
    for (unsigned parts : {2U, 3U, 7U, 16U}) {
      Index in_parts;
      ASSERT_EQ(in_parts.add_file(dir.file("pile").c_str(), parts), Index::Read::done);
      EXPECT_EQ(found(in_parts), found(whole)) << parts << " parts";
    }
  }
}

// Many files read in batches on the workers give what one add_file after the other gives:
// the same sections of the same operands, and the same failures, in the same order.
TEST(Index, ManyFilesInBatchesFindWhatOneAfterTheOtherFinds) {
  TempDir dir;
  veldor_test::SplitSettings small;
  small.section_size = 100;
  const auto run = split_run(dir, "MANY.BIN", veldor_test::random_bytes(45 * 700, 9), small);
  ASSERT_GT(run.size(), 300U);
  std::vector<std::string> names;
  const std::vector<int> order = veldor_test::shuffled(static_cast<int>(run.size()), 5);
  for (size_t i = 0; i < order.size(); ++i) {
    std::string name = "m";
    name += std::to_string(i);
    dir.write(name, veldor_test::mail("part", run[order[i] - 1u]));
    names.push_back(dir.file(name));
    if (i % 97 == 5) names.push_back(dir.file(name + "-none"));  // cannot be opened
    if (i == 200) names.push_back(dir.path());                   // no file
  }
  std::vector<const char*> pile;
  for (const std::string& name : names) pile.push_back(name.c_str());
  Index alone;
  std::vector<Index::Read> reads_alone;
  for (const char* name : pile) reads_alone.push_back(alone.add_file(name));
  Index batched;
  std::vector<Index::Read> reads;
  std::vector<int> errors;
  batched.add_files(pile, reads, errors);
  EXPECT_EQ(reads, reads_alone);
  EXPECT_EQ(errors[6], ENOENT);
  EXPECT_EQ(found(batched), found(alone));
  ASSERT_EQ(batched.sections().size(), run.size());
  for (size_t i = 0; i < run.size(); ++i) {
    EXPECT_EQ(batched.operand(batched.sections()[i].operand),
              alone.operand(alone.sections()[i].operand));
  }
}

TEST(Index, OperandsThatCannotBeRead) {
  TempDir dir;
  Index index;
  EXPECT_EQ(index.add_file(dir.file("none").c_str()), Index::Read::cannot_open);
  EXPECT_EQ(index.error_number(), ENOENT);
  EXPECT_EQ(index.add_file(dir.path().c_str()), Index::Read::not_a_file);
  EXPECT_TRUE(index.sections().empty());
}

#if defined(__GLIBC__)
// Memory held by an index: the same for 1,100 sections of one line or of many, and for a
// name field of 7 or of 200 characters.
TEST(Index, MemoryIsFixedPerSectionWhateverItsSize) {
  TempDir dir;
  veldor_test::SplitSettings small;
  small.section_size = 62;
  veldor_test::SplitSettings large;
  large.section_size = 62 * 40;
  const std::string long_name = std::string(196, 'n') + ".BIN";
  const auto few_lines = split_run(dir, "IMG.JPG", veldor_test::random_bytes(45 * 1100 - 10, 2),
                                   small);
  const auto many_lines = split_run(dir, long_name,
                                    veldor_test::random_bytes(45 * 40 * 1100 - 10, 3), large);
  ASSERT_GT(few_lines.size(), 1000U);
  ASSERT_EQ(many_lines.size(), few_lines.size());
  const int n = static_cast<int>(few_lines.size());
  auto held = [&](const std::vector<std::string>& run, const std::string& file) {
    const std::string box = mailbox(run, veldor_test::shuffled(n, 9));
    dir.write(file, box);
    // Small blocks and mapped ones (the list of sections).
    auto in_use = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
    const size_t before = in_use();
    Index index;
    EXPECT_EQ(index.add_file(dir.file(file).c_str()), Index::Read::done);
    EXPECT_EQ(index.sections().size(), static_cast<size_t>(n));
    return static_cast<int64_t>(in_use() - before);
  };
  const int64_t few = held(few_lines, "few");
  const int64_t many = held(many_lines, "many");
  EXPECT_LT(std::abs(many - few), 4096) << few << " and " << many << " bytes";
}
#endif

}  // namespace
