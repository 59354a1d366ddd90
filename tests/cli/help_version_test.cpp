// --help and --version: they answer at once and alone; the usage, the README's option
// table and the manual page say the same.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "assertions.h"
#include "driver/usage.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

const std::string version = "veldor 2.0.0\n";
const std::string help = veldor::usage_text;

// Runs the program in a directory holding a.txt; the run must neither write a file nor
// wait for input.
RunResult run_beside_a_file(const std::vector<std::string>& args, TempDir& dir) {
  dir.write("a.txt", "abc");
  return run_veldor(args, dir.path());
}

TEST(HelpVersion, AnswerAloneAndAtOnceWhateverElseStands) {
  struct Case {
    std::vector<std::string> args;
    const std::string& out;
  };
  const Case cases[] = {
      {{"--help"}, help},
      {{"--version"}, version},
      {{"-Ea.txt", "--help"}, help},
      {{"-Q", "--version", "-Ea.txt"}, version},
      {{"--version", "--help"}, version},
      {{"--help", "--version"}, help},
      {{"-O", "-Ea.txt", "-Da", "--helpx", "--help", "-M"}, help},
      {{"a.txt", "--version", "--"}, version},
      // Neither the value of an option nor an operand after "--" stands for itself.
      {{"--encode", "--name", "--help", "--version", "a.txt"}, version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    RunResult res = run_beside_a_file(c.args, dir);
    ASSERT_FALSE(res.timed_out);
    EXPECT_EQ(res.out, c.out);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_FALSE(dir.exists("a.uue"));  // no command ran
  }
}

// Every other argument that begins with "--" switches to the long form, where it is a
// usage error here: nothing runs.
TEST(HelpVersion, OtherDoubleDashArgumentsSwitchToTheLongForm) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string try_help = "Try 'veldor --help' for more information.\n";
  const Case cases[] = {
      {{"--helpx", "-Ea.txt"}, "veldor: unknown option '--helpx'\n"},
      {{"--HELP", "-Ea.txt"}, "veldor: unknown option '--HELP'\n"},
      {{"--help=1", "-Ea.txt"}, "veldor: unknown option '--help'\n"},
      {{"--", "-Ea.txt"}, "veldor: no command: give --encode or --decode\n"},
      {{"--encode", "--", "-", "--help"}, "veldor: encoding standard input ('-') needs --name\n"},
      {{"--decode", "--output", "--help"}, "veldor: no file to decode\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    RunResult res = run_beside_a_file(c.args, dir);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, c.err + try_help);
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_FALSE(dir.exists("a.uue"));
  }
}

// A help that could not be written is no success.
TEST(HelpVersion, AFailedWriteOfStandardOutputExitsOne) {
  for (const std::string redirect : {"--help >/dev/full", "--version >/dev/full", "--help >&-"}) {
    SCOPED_TRACE(redirect);
    RunResult res = run_redirected(redirect, {}, "");
    EXPECT_TRUE(ended_with(res, 1));
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string without(std::string text, const std::string& gone) {
  for (size_t at; (at = text.find(gone)) != std::string::npos;) text.erase(at, gone.size());
  return text;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? ""
                                    : text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

using Entries = std::vector<std::pair<std::string, std::string>>;  // option, meaning

// The option lines of the usage: "  -Ssize     meaning", continued on lines indented deeper.
Entries usage_entries() {
  Entries entries;
  for (const std::string& line : lines_of(help)) {
    if (line.rfind("  -", 0) == 0) {
      const size_t gap = line.find(' ', 2);
      entries.emplace_back(line.substr(2, gap - 2), trimmed(line.substr(gap)));
    } else if (!entries.empty() && line.rfind("              ", 0) == 0) {
      entries.back().second.append(" ").append(trimmed(line));
    } else if (!entries.empty() && line.empty()) {
      break;
    }
  }
  return entries;
}

// The rows of the README's option table, backticks taken out: "| `-S`size | meaning |".
Entries readme_entries() {
  Entries entries;
  const std::regex row(R"(^\| (`-[^|]*) \| (.*) \|$)");
  for (const std::string& line : lines_of(read_file(VELDOR_SOURCE_DIR "/README.md"))) {
    std::smatch m;
    if (std::regex_match(line, m, row))
      entries.emplace_back(without(m[1], "`"), without(m[2], "`"));
  }
  return entries;
}

// The tagged paragraphs of the manual page's OPTIONS: ".TP", ".BI \-S size", then the text
// (roff escapes for the dash taken out, font changes left in).
std::map<std::string, std::string> manual_entries() {
  std::map<std::string, std::string> entries;
  bool in_options = false;
  bool tag_next = false;
  std::string current;
  for (std::string line : lines_of(read_file(VELDOR_SOURCE_DIR "/docs/veldor.1"))) {
    line = without(line, "\\");
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (tag_next) {
      current = without(without(line.substr(line.find(' ') + 1), " "), "\"");
      entries[current];
      tag_next = false;
    } else if (line == ".TP") {
      tag_next = true;
    } else if (line.rfind(".SS", 0) == 0 || line == ".PP") {
      current.clear();
    } else if (!current.empty()) {
      entries[current].append(" ").append(line);
    }
  }
  return entries;
}

TEST(HelpVersion, UsageReadmeAndManualPageAgree) {
  const Entries usage = usage_entries();
  ASSERT_GE(usage.size(), 11u);  // -E -D -M -S -C -X -T -R -O --help --version
  EXPECT_EQ(readme_entries(), usage);

  const std::map<std::string, std::string> manual = manual_entries();
  std::vector<std::string> usage_options, manual_options;
  for (const auto& [option, meaning] : usage) usage_options.push_back(option);
  for (const auto& [option, text] : manual) manual_options.push_back(option);
  std::sort(usage_options.begin(), usage_options.end());
  EXPECT_EQ(manual_options, usage_options);

  // Ranges and defaults are what drifts: each one in the usage stands in the manual too.
  const std::regex range(R"(\d+ to \d+ \(default \d+\))");
  for (const auto& [option, meaning] : usage) {
    for (std::sregex_iterator m(meaning.begin(), meaning.end(), range), end; m != end; ++m) {
      EXPECT_TRUE(contains(manual.at(option), m->str()))
          << option << ": the manual page lacks " << m->str();
    }
  }
}

TEST(HelpVersion, UsageNamesTheExitStatusAndTheManualAndFitsEightyColumns) {
  EXPECT_TRUE(contains(help, "Exit status: 0 "));
  EXPECT_TRUE(contains(help, "\nThe manual: man veldor\n"));
  for (const std::string& line : lines_of(help)) EXPECT_LE(line.size(), 79u) << line;
}

TEST(HelpVersion, TheManualPageCarriesTheProgramsVersion) {
  TempDir dir;
  const std::string out = run_veldor({"--version"}, dir.path()).out;
  const std::string th = lines_of(read_file(VELDOR_SOURCE_DIR "/docs/veldor.1")).at(1);
  EXPECT_TRUE(contains(th, " \"" + out.substr(0, out.size() - 1) + "\" ")) << th;
}

}  // namespace
