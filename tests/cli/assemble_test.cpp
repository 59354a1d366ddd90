// The long form's decode as an assembly: the program's own split runs, in mailboxes and
// folders in any order and under any names, peers' files beside them, sections doubled or
// missing, standard input among the operands; each case with its exact files, or its one
// line of failure and no file; and --list on each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

// The section files that the long form's encode writes for `bytes` named `name`, with
// `args` (a TABLE.VDR holding `table` when it is not empty), in number order.
std::vector<std::string> split(const std::string& name, const std::string& bytes,
                               std::vector<std::string> args, const std::string& table = "") {
  TempDir dir;
  dir.write(name, bytes);
  if (!table.empty()) dir.write("TABLE.VDR", table);
  args.insert(args.begin(), "--encode");
  args.push_back(name);
  EXPECT_TRUE(succeeded(run_veldor(args, dir.path())));
  const std::string stem = name.substr(0, name.rfind('.'));
  std::vector<std::string> sections;
  for (int i = 1; dir.exists(stem + "." + std::to_string(i)); ++i)
    sections.push_back(dir.read(stem + "." + std::to_string(i)));
  EXPECT_GT(sections.size(), 2u) << name;
  return sections;
}

// One mail message: its headers, a blank line, the body as saved (line ends as they came).
std::string mail(const std::string& subject, const std::string& body) {
  return "From a@example.org Sat Jan  2 10:00:00 2027\nSubject: " + subject + "\n\n" + body + "\n";
}

// The sections numbered in `order` (from 1), each in a message of its own.
std::string mailbox(const std::vector<std::string>& sections, const std::vector<int>& order) {
  std::string box;
  for (int number : order)
    box += mail("part " + std::to_string(number), sections[static_cast<size_t>(number - 1)]);
  return box;
}

// 1 to n in a shuffled order, the same for the same seed.
std::vector<int> shuffled(int n, uint64_t seed) {
  std::vector<int> order;
  for (int i = 1; i <= n; ++i) order.push_back(i);
  Xorshift random(seed);
  for (int i = n - 1; i > 0; --i) std::swap(order[i], order[random.below(i + 1)]);
  return order;
}

// The order without `number`.
std::vector<int> without(std::vector<int> order, int number) {
  std::erase(order, number);
  return order;
}

// What GNU uuencode writes for `bytes` under `name`.
std::string gnu_uuencode(const std::string& name, const std::string& bytes) {
  RunOptions options;
  options.input = bytes;
  const RunResult r = run("/usr/bin/uuencode", {name}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// A table of 64 characters of its own, on two lines, as TABLE.VDR holds it.
std::string custom_table() {
  std::string chars;
  for (char c = '!'; c <= '~'; ++c) chars += c;
  Xorshift random(23);
  for (size_t i = chars.size() - 1; i > 0; --i) std::swap(chars[i], chars[random.below(i + 1)]);
  return chars.substr(0, 32) + "\n" + chars.substr(32, 32) + "\n";
}

// The runs that the cases are made of.
struct Runs {
  std::string a = random_bytes(12000, 1);  // the uuencode table
  std::string x = random_bytes(5000, 2);   // the xxencode table
  std::string t = random_bytes(4000, 3);   // a table of its own, in a table block
  std::string b = random_bytes(3000, 4);   // a name with a blank
  std::string p = random_bytes(700, 5);    // a peer's file
  std::string h = random_bytes(2500, 6);   // section lines as long as data lines
  std::vector<std::string> as = split("a.bin", a, {"--size=2000"});
  std::vector<std::string> xs = split("x.bin", x, {"--xx", "--size=1500"});
  std::vector<std::string> ts = split("t.bin", t, {"--table", "--size=1500"}, custom_table());
  std::vector<std::string> bs = split("my photo.jpg", b, {"--size=1000"});
  std::vector<std::string> hs = split("Holiday-01.JPG", h, {"--size=600"});
  std::string peer = gnu_uuencode("p.bin", p);
  int na = static_cast<int>(as.size());
};

const Runs& runs() {
  static const Runs made;
  return made;
}

// A pile to decode: its operands (name and bytes; "-" is fed to standard input), the
// options, and the outcome: exit status, standard output and error, the files made.
struct Case {
  std::string what;
  std::vector<std::pair<std::string, std::string>> operands;
  std::vector<std::string> options;
  int status = 0;
  std::string out;
  std::string err;
  Files made;
};

void check(const Case& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  std::vector<std::string> args = {"--decode"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  std::string input;
  Files expected = c.made;
  for (const auto& [name, bytes] : c.operands) {
    args.push_back(name);
    if (name == "-") {
      input = bytes;
    } else {
      dir.write(name, bytes);
      expected[name] = bytes;
    }
  }
  const RunResult r = run_veldor(args, dir.path(), input);
  EXPECT_EQ(r.exit_code, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  const Files after = files_in(dir.path());
  EXPECT_EQ(after.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    ASSERT_EQ(after.count(name), 1u) << name;
    EXPECT_TRUE(same_bytes(after.at(name), bytes)) << name;
  }
}

// The case once as it is, and once with --list: its lines, no file, and the status that
// says whether every run could be decoded (by default: whether the decode succeeded).
void check_with_list(const Case& c, const std::string& listed, int list_status = -1,
                     const std::string& list_err = "") {
  check(c);
  Case list = c;
  list.what += " (--list)";
  list.options.push_back("--list");
  list.status = list_status >= 0 ? list_status : c.err.empty() ? 0 : 1;
  list.out = listed;
  list.err = list_err;
  list.made = {};
  check(list);
}

TEST(Assemble, ShuffledRunsInMailboxesAndFoldersDecodeExactly) {
  const Runs& r = runs();
  const std::string n = std::to_string(r.na);
  Case folder{"a folder of messages under other names, with blanks", {}, {}, 0, "", "", {}};
  for (int number : shuffled(r.na, 7))
    folder.operands.emplace_back("msg " + std::to_string(100 - number) + ".eml",
                                 mail("re: parts", r.as[static_cast<size_t>(number - 1)]));
  folder.made = {{"a.bin", r.a}};
  check_with_list(folder, "a.bin: complete, " + n + " sections\n");

  const std::string xn = std::to_string(r.xs.size());
  const std::string tn = std::to_string(r.ts.size());
  const std::string bn = std::to_string(r.bs.size());
  // Each run starts from the tables the options chose: the custom table of t's block and
  // the switch to the xxencode table hold for their own run alone.
  const std::vector<int> ts_order = shuffled(static_cast<int>(r.ts.size()), 3);
  const std::vector<int> xs_order = shuffled(static_cast<int>(r.xs.size()), 4);
  std::string box;
  for (size_t i = 0; i < std::max(ts_order.size(), xs_order.size()); ++i) {
    if (i < ts_order.size()) box += mail("t", r.ts[static_cast<size_t>(ts_order[i] - 1)]);
    if (i < xs_order.size()) box += mail("x", r.xs[static_cast<size_t>(xs_order[i] - 1)]);
  }
  box += mailbox(r.as, shuffled(r.na, 8)) +
         mailbox(r.bs, shuffled(static_cast<int>(r.bs.size()), 9)) +
         mailbox(r.hs, shuffled(static_cast<int>(r.hs.size()), 10));
  check_with_list({"runs of three tables interleaved, a name with a blank and one whose section "
                   "lines have the length of a data line, in one mailbox",
                   {{"inbox", box}},
                   {},
                   0,
                   "",
                   "",
                   {{"t.bin", r.t},
                    {"x.bin", r.x},
                    {"a.bin", r.a},
                    {"my photo.jpg", r.b},
                    {"Holiday-01.JPG", r.h}}},
                  "t.bin: complete, " + tn + " sections\nx.bin: complete, " + xn +
                      " sections\na.bin: complete, " + n + " sections\nmy photo.jpg: complete, " +
                      bn + " sections\nHoliday-01.JPG: complete, " + std::to_string(r.hs.size()) +
                      " sections\n");
}

TEST(Assemble, MoreThanAThousandSectionsInAnyOrder) {
  const std::string bytes = random_bytes(1200 * 45, 11);
  const std::vector<std::string> sections = split("many.bin", bytes, {"--size=61"});
  ASSERT_GT(sections.size(), 1000u);
  const int n = static_cast<int>(sections.size());
  check_with_list({"a shuffled mailbox",
                   {{"box", mailbox(sections, shuffled(n, 5))}},
                   {},
                   0,
                   "",
                   "",
                   {{"many.bin", bytes}}},
                  "many.bin: complete, " + std::to_string(n) + " sections\n");
}

TEST(Assemble, DoubledAndMissingSections) {
  const Runs& r = runs();
  const int n = r.na;
  const std::string ns = std::to_string(n);
  std::vector<int> doubled = shuffled(n, 2);
  doubled.push_back(3);
  std::vector<std::string> changed = r.as;
  changed.push_back(r.as[2]);
  const size_t data = changed.back().find("\nM") + 1;
  changed.back()[data + 10] = changed.back()[data + 10] == 'A' ? 'B' : 'A';
  std::vector<int> changed_order = shuffled(n, 2);
  changed_order.insert(changed_order.begin() + 1, n + 1);  // the changed copy of 3
  const std::vector<int> order = shuffled(n, 6);
  const std::string found = " (" + std::to_string(n - 1) + " found, highest " + ns + ")";
  const Case cases[] = {
      {"a section twice, the same",
       {{"box", mailbox(r.as, doubled)}},
       {},
       0,
       "",
       "",
       {{"a.bin", r.a}}},
      {"a section twice, different",
       {{"box", mailbox(changed, changed_order)}},
       {},
       1,
       "",
       "veldor: a.bin: two different sections 3\n",
       {}},
      {"the first missing",
       {{"box", mailbox(r.as, without(order, 1))}},
       {},
       1,
       "",
       "veldor: a.bin: sections 1 missing" + found + "\n",
       {}},
      {"one in the middle missing",
       {{"box", mailbox(r.as, without(order, 4))}},
       {},
       1,
       "",
       "veldor: a.bin: sections 4 missing" + found + "\n",
       {}},
      {"the last missing",
       {{"box", mailbox(r.as, without(order, n))}},
       {},
       1,
       "",
       "veldor: a.bin: sections after " + std::to_string(n - 1) + " missing (no end line)\n",
       {}},
  };
  for (const Case& c : cases) {
    check_with_list(c, c.err.empty() ? "a.bin: complete, " + ns + " sections\n"
                                     : c.err.substr(std::string("veldor: ").size()));
  }
}

TEST(Assemble, RunsAndPeersSpreadOverOperandsAndStandardInput) {
  const Runs& r = runs();
  const int n = r.na;
  const std::string ns = std::to_string(n);
  const std::vector<int> order = shuffled(n, 12);
  const std::vector<int> first(order.begin(), order.begin() + n / 3);
  const std::vector<int> middle(order.begin() + n / 3, order.begin() + 2 * n / 3);
  const std::vector<int> last(order.begin() + 2 * n / 3, order.end());
  const std::string bn = std::to_string(r.bs.size());
  const std::string both = mailbox(r.as, order) + mailbox(r.bs, {3, 1, 2, 5, 4}) + r.peer;
  const Case cases[] = {
      {"a run over two files and standard input, a peer's file among them",
       {{"one", mailbox(r.as, first)},
        {"-", mailbox(r.as, middle)},
        {"p.uue", r.peer},
        {"three", mailbox(r.as, last)}},
       {},
       0,
       "",
       "",
       {{"a.bin", r.a}, {"p.bin", r.p}}},
      {"one run in a pile, to --output",
       {{"box", mailbox(r.as, order)}},
       {"--output=back"},
       0,
       "",
       "",
       {{"back", r.a}}},
      {"one run to standard output", {{"-", mailbox(r.as, order)}}, {"--output=-"}, 0, r.a, "", {}},
      {"three files in a pile, to --output",
       {{"box", both}},
       {"--output=back"},
       1,
       "",
       "veldor: --output names one file, but the operands hold 3\n",
       {}},
      {"an incomplete run beside complete ones: they are still decoded",
       {{"box", mailbox(r.bs, {3, 1, 5, 4}) + r.peer + mailbox(r.as, order)}},
       {},
       1,
       "",
       "veldor: my photo.jpg: sections 2 missing (4 found, highest 5)\n",
       {{"a.bin", r.a}, {"p.bin", r.p}}},
      {"nothing of the program's or a peer's",
       {{"notes", "Dear all,\nsee you.\n"}},
       {},
       1,
       "",
       "veldor: no section found\n",
       {}},
      {"a peer's file cut short before its end line",
       {{"p.uue", r.peer.substr(0, r.peer.find("\nend") + 1)}},
       {},
       1,
       "",
       "veldor: p.bin: no end line\n",
       {}},
  };
  const std::string listed_runs[] = {
      "a.bin: complete, " + ns + " sections\np.bin: complete, 1 sections\n",
      "a.bin: complete, " + ns + " sections\n",
      "a.bin: complete, " + ns + " sections\n",
      "a.bin: complete, " + ns + " sections\nmy photo.jpg: complete, " + bn +
          " sections\np.bin: complete, 1 sections\n",
      "my photo.jpg: sections 2 missing (4 found, highest 5)\np.bin: complete, 1 sections\na.bin: "
      "complete, " +
          ns + " sections\n",
      "",
      "p.bin: no end line\n",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (i == 3) {  // --list names the runs and writes nothing: it succeeds
      check_with_list(cases[i], listed_runs[i], 0);
    } else if (i == 5) {  // no run, no line; and nothing could be decoded
      check_with_list(cases[i], "", 1, cases[i].err);
    } else {
      check_with_list(cases[i], listed_runs[i]);
    }
  }
}

// An operand that can't be read is reported; the rest of the pile is still assembled.
TEST(Assemble, OperandsThatCannotBeReadAreReportedAndTheRestAssembled) {
  const Runs& r = runs();
  TempDir dir;
  dir.write("box", mailbox(r.as, shuffled(r.na, 14)));
  const std::string sub = dir.file("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  const std::string failures =
      "veldor: Unable to open input file nothere: No such file or directory\n"
      "veldor: Unable to open input file sub!\n";
  RunResult res = run_veldor({"--decode", "--list", "nothere", "box", "sub"}, dir.path());
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_EQ(res.out, "a.bin: complete, " + std::to_string(r.na) + " sections\n");
  EXPECT_EQ(res.err, failures);
  EXPECT_FALSE(dir.exists("a.bin"));
  res = run_veldor({"--decode", "nothere", "box", "sub"}, dir.path());
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, failures);
  EXPECT_TRUE(same_bytes(dir.read("a.bin"), r.a));
}

// A complete run that fails while it is decoded ends as the merge of the same sections in
// order ends, with the same output kept; its message names the operand and the line.
TEST(Assemble, AFailureWhileDecodingEndsAsTheMergeEnds) {
  const Runs& r = runs();
  const int n = r.na;
  std::vector<std::string> damaged = r.as;
  const size_t data = damaged[1].find("\nM") + 1;
  damaged[1][data + 10] = '~';  // outside the table
  std::vector<std::string> cut = r.as;
  cut[2] = cut[2].substr(0, cut[2].find('\n', cut[2].size() / 2) + 1);
  struct Failure {
    std::string what;
    std::vector<std::string> sections;
    std::string message;  // how it ends, after the place
  };
  const Failure failures[] = {
      {"a data line with a character outside the table", damaged, "File corrupted!  Bad data"},
      {"a section cut short", cut, "Section file box ends before its END cut line!"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    TempDir merge;
    for (int i = 1; i <= n; ++i) merge.write("a." + std::to_string(i), f.sections[i - 1]);
    run_veldor({"-M", "-Da"}, merge.path());
    ASSERT_TRUE(merge.exists("a.bin"));

    TempDir dir;
    // The section cut short comes last: its stretch runs to the mailbox's end.
    std::vector<int> order = without(shuffled(n, 13), 3);
    order.push_back(3);
    const std::string box = mailbox(f.sections, order);
    dir.write("box", box);
    const RunResult res = run_veldor({"--decode", "box"}, dir.path());
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_TRUE(same_bytes(dir.read("a.bin"), merge.read("a.bin")));
    // "veldor: box:LINE: ", the line where the failure was met.
    int64_t line = 0;
    if (&f == &failures[0]) {
      const size_t at = box.find(damaged[1].substr(data, 40));
      line = std::count(box.begin(), box.begin() + static_cast<ptrdiff_t>(at), '\n') + 1;
      EXPECT_EQ(res.err, "veldor: box:" + std::to_string(line) + ": " + f.message + " on line " +
                             std::to_string(line) + ": ~\n");
    } else {
      line = std::count(box.begin(), box.end(), '\n');  // the last line read
      EXPECT_EQ(res.err, "veldor: box:" + std::to_string(line) + ": " + f.message + "\n");
    }
  }
}

}  // namespace
