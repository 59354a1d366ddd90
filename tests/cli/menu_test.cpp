// The interactive menu, driven through a pseudo-terminal and through pipes.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "tempdir.h"

namespace veldor_test {
namespace {

// ---------------------------------------------------------------------------------------
// The expected screens, built from the menu's texts.

struct Settings {
  bool split = false;      // A
  bool merge = false;      // M
  long size = 32767;       // S
  int cells = 15;          // C
  bool xx = false;         // X
  bool table = false;      // T
  bool ext = false;        // R
  bool overwrite = false;  // O
};

// clearscr: 24 line ends.
std::string clear() { return std::string(24, '\n'); }

std::string spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

std::string on_off(bool on) { return on ? "ON   " : "OFF  "; }

std::string status_line(const Settings& s) {
  char size[32], cells[32];
  std::snprintf(size, sizeof size, "%6ld", s.size);
  std::snprintf(cells, sizeof cells, "%2d", s.cells);
  return "  A-Split = " + on_off(s.split) + "M-Merge = " + on_off(s.merge) +
         "S-Max file size = " + size + "  " + "C-Cells = " + cells + "\n" +
         "  X-XX set = " + on_off(s.xx) + "T-Write table = " + on_off(s.table) +
         "R-Ext. set = " + on_off(s.ext) + "O-Overwrite = " + on_off(s.overwrite);
}

std::string menu_screen(const Settings& s) {
  return clear() + "\n\n\n\n" + spaces(28) + "VELDOR MENU\n\n" + spaces(26) + "E) Encode file\n" +
         spaces(26) + "D) Decode file\n\n" + spaces(26) + "0) Exit VELDOR\n\n\n\n\n" + "\n\n\n\n" +
         status_line(s);
}

// A toggle prints the status line at once, then the whole screen is painted again.
std::string toggled(const Settings& s) { return status_line(s) + menu_screen(s); }

const std::string bell = "\a";

std::string cells_prompt() {
  return clear() + "There may not be less than 1 cell or more than 19 on a line.\n" +
         "Enter number of output cells per line, or -1 to abort: ";
}
std::string size_prompt() {
  return clear() + "Enter maximum size for output encoded data, or -1 to abort: ";
}
std::string input_prompt() { return clear() + "Enter input filename -=> "; }
const std::string output_prompt = "Enter output filename -=> ";

// What the encoder prints for a short input (one data line, no progress mark) written
// to a new file.
const std::string ruler = "0%" + std::string(46, '.') + "100%\n";
std::string encoder_text(const std::string& in, const std::string& out) {
  return "\nOpening input file " + in + " for encoding...\n" + ruler + "  " +
         "\nWriting uuencoded file " + out + "...";
}

const std::string small_input = "abc";

// ---------------------------------------------------------------------------------------
// The menu on a pseudo-terminal: each step types one line and names what must appear.

class MenuPty {
 public:
  explicit MenuPty(const std::string& cwd, const PtySettings& settings = {})
      : session_({}, cwd, settings) {
    // main clears the screen before the menu paints its own.
    shows(clear() + menu_screen({}));
  }

  // Types `line` and Enter; the output must then grow by exactly `expected`.
  void step(const std::string& line, const std::string& expected) {
    session_.type(line + "\n");
    shows(expected);
  }

  // Types `line` and Enter and waits until the output ends with `tail`; returns what
  // appeared, for steps whose text belongs to the encoder or decoder.
  std::string step_until(const std::string& line, const std::string& tail) {
    session_.type(line + "\n");
    if (!session_.wait_for(tail, went_wrong_ ? 0.5 : 5)) {
      ADD_FAILURE() << "no " << testing::PrintToString(tail) << " after "
                    << testing::PrintToString(session_.text().substr(seen_.size()));
      went_wrong_ = true;
    }
    std::string now = session_.text();
    std::string part = now.substr(std::min(seen_.size(), now.size()));
    seen_ = now;
    return part;
  }

  // Types raw characters (no Enter).
  void type_raw(const std::string& text, const std::string& expected) {
    session_.type(text);
    shows(expected);
  }

  // Waits for the output to grow by `expected` and compares the new part exactly.
  void shows(const std::string& expected) {
    // After one wrong screen the later ones are most likely wrong too: wait less.
    session_.wait_for(seen_ + expected, went_wrong_ ? 0.5 : 5);
    std::string now = session_.text();
    std::string part = now.substr(std::min(seen_.size(), now.size()));
    EXPECT_EQ(part, expected);
    if (part != expected) went_wrong_ = true;
    seen_ = now;  // judge the next step from what really stood there
  }

  int exit_status() {
    int status = session_.wait_exit();
    EXPECT_EQ(session_.text(), seen_) << "output after the last step";
    return status;
  }

  const std::string& seen() const { return seen_; }

 private:
  PtySession session_;
  std::string seen_;
  bool went_wrong_ = false;
};

TEST(MenuPty, FirstScreenThenEscZeroOrEndOfInputLeaveWithStatusZero) {
  // Ctrl-D at the start of a line is the end of input: the menu ends as after "0".
  for (const std::string keys : {"0\n", "\x1b\n", "\x04"}) {
    SCOPED_TRACE(testing::PrintToString(keys));
    TempDir dir;
    MenuPty menu(dir.path());
    menu.type_raw(keys, clear());
    EXPECT_EQ(menu.exit_status(), 0);
  }
}

TEST(MenuPty, EveryToggleFlipsItsSettingAndRepaints) {
  struct Toggle {
    std::string key;
    std::function<void(Settings&)> flip;
  };
  const std::vector<Toggle> toggles = {
      {"a", [](Settings& s) { s.split = !s.split; }},
      {"M", [](Settings& s) { s.merge = !s.merge; }},
      {"x", [](Settings& s) { s.xx = !s.xx; }},
      {"T", [](Settings& s) { s.table = !s.table; }},
      {"o", [](Settings& s) { s.overwrite = !s.overwrite; }},
      {"A", [](Settings& s) { s.split = !s.split; }},
      {"m", [](Settings& s) { s.merge = !s.merge; }},
      {"X", [](Settings& s) { s.xx = !s.xx; }},
      {"t", [](Settings& s) { s.table = !s.table; }},
      {"O", [](Settings& s) { s.overwrite = !s.overwrite; }},
      // R turns T on with it; turning R off leaves T as it is.
      {"r", [](Settings& s) { s.ext = true, s.table = true; }},
      {"r", [](Settings& s) { s.ext = false; }},
      {"t", [](Settings& s) { s.table = false; }},
      {"R", [](Settings& s) { s.ext = true, s.table = true; }},
  };
  TempDir dir;
  MenuPty menu(dir.path());
  Settings s;
  for (const auto& t : toggles) {
    SCOPED_TRACE("key " + t.key);
    t.flip(s);
    menu.step(t.key, toggled(s));
  }
  menu.step("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
}

TEST(MenuPty, UnknownKeyRingsOnceAndDoesNotRepaint) {
  TempDir dir;
  MenuPty menu(dir.path());
  menu.step("q", bell);
  menu.step("", bell);  // Enter alone
  menu.step("1", bell);
  menu.step("?xyz", bell);  // the rest of the typed line is not read as keys
  menu.step("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
}

TEST(MenuPty, CellsPromptAsksAgainUntilInRangeOrNegative) {
  TempDir dir;
  MenuPty menu(dir.path());
  Settings s;
  menu.step("c", cells_prompt());
  for (const std::string again : {"20", "0", "no digits", "65537", ""}) {
    SCOPED_TRACE("typed " + again);
    menu.step(again, cells_prompt());
  }
  s.cells = 19;
  menu.step("19", menu_screen(s));
  for (const std::string abort : {"-1", "-5"}) {
    SCOPED_TRACE("typed " + abort);
    menu.step("C", cells_prompt());
    menu.step(abort, menu_screen(s));
  }
  s.cells = 7;
  menu.step("c", cells_prompt());
  menu.step("  +7 cells", menu_screen(s));
  menu.step("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
}

TEST(MenuPty, SizePromptAsksAgainForZeroAndForMoreThanTheLargestSize) {
  TempDir dir;
  MenuPty menu(dir.path());
  Settings s;
  menu.step("s", size_prompt());
  menu.step("0", size_prompt());
  menu.step("2147483648", size_prompt());
  s.size = 40000;
  menu.step("40000", menu_screen(s));
  EXPECT_NE(menu.seen().find("S-Max file size =  40000  C-Cells = 15\n"), std::string::npos);
  menu.step("S", size_prompt());
  menu.step("-1", menu_screen(s));
  s.size = 2147483647;
  menu.step("s", size_prompt());
  menu.step("2147483647", menu_screen(s));
  EXPECT_NE(menu.seen().find("S-Max file size = 2147483647  C-Cells"), std::string::npos);
  menu.step("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
}

TEST(MenuPty, EmptyInputNameRunsNothingAndAsksNoOutputName) {
  TempDir dir;
  MenuPty menu(dir.path());
  for (const std::string key : {"e", "D"}) {
    SCOPED_TRACE("key " + key);
    menu.step(key, input_prompt());
    menu.step("", menu_screen({}));
  }
  menu.step("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
}

// Encodes `name` in a batch run in a fresh directory and returns the section file.
std::string batch_encoded(const std::string& name, const std::string& bytes,
                          const std::vector<std::string>& options = {}) {
  TempDir dir;
  dir.write(name, bytes);
  std::vector<std::string> args = options;
  args.push_back("-E" + name);
  RunResult r = run_veldor(args, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string out = name.substr(0, name.find('.')) + (options.empty() ? ".uue" : ".xxe");
  return dir.read(out);
}

TEST(MenuPty, EncodeWithEmptyOutputNameLetsTheEncoderNameIt) {
  TempDir dir;
  dir.write("data.bin", small_input);
  MenuPty menu(dir.path());
  menu.step("e", input_prompt());
  menu.step("data.bin", output_prompt);
  menu.step("", encoder_text("data.bin", "data.uue") + menu_screen({}));
  menu.step("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
  EXPECT_EQ(dir.read("data.uue"), batch_encoded("data.bin", small_input));
}

TEST(MenuPty, XChangesTheExtensionButNotTheTableInUse) {
  TempDir dir;
  dir.write("data.bin", small_input);
  MenuPty menu(dir.path());
  Settings s;
  s.xx = true;
  menu.step("x", toggled(s));
  menu.step("e", input_prompt());
  menu.step("data.bin", output_prompt);
  menu.step("", encoder_text("data.bin", "data.xxe") + menu_screen(s));
  menu.step("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
  // Written with the uuencode table that start-up chose, not the xxencode one.
  EXPECT_EQ(dir.read("data.xxe"), batch_encoded("data.bin", small_input));
  EXPECT_NE(dir.read("data.xxe"), batch_encoded("data.bin", small_input, {"-X"}));
  EXPECT_FALSE(dir.exists("data.uue"));
}

TEST(MenuPty, DecodeWritesToTheTypedOutputName) {
  const std::string original = random_bytes(1000, 5);
  TempDir dir;
  dir.write("data.uue", batch_encoded("data.bin", original));
  MenuPty menu(dir.path());
  menu.step("d", input_prompt());
  menu.step("data.uue", output_prompt);
  // The decoder's own messages, then the menu painted again.
  std::string text = menu.step_until("copy.bin", menu_screen({}));
  EXPECT_NE(text.find("Opening input file data.uue for decoding...\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    uudecoded output file will be named copy.bin\n"), std::string::npos)
      << text;
  menu.step("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
  EXPECT_EQ(dir.read("copy.bin"), original);
  EXPECT_FALSE(dir.exists("data.bin"));  // the begin line's name is not used
}

TEST(MenuPty, OverwriteQuestionTakesYOrNAndDiscardsTheRestOfTheLine) {
  struct Case {
    std::vector<std::string> lines;  // typed after the question
    bool replaced;
  };
  const std::vector<Case> cases = {
      {{"y"}, true},  {{"Y"}, true},       {{"n"}, false},
      {{"N"}, false}, {{"x", "n"}, false}, {{"yes"}, true},  // "es" is not read as keys
  };
  const std::string question = "\n  File out.txt already exists.  Overwrite? (N/y) ";
  const std::string fresh = batch_encoded("data.bin", small_input);
  for (const auto& c : cases) {
    SCOPED_TRACE("answer " + testing::PrintToString(c.lines));
    TempDir dir;
    dir.write("data.bin", small_input);
    dir.write("out.txt", "keep me\n");
    MenuPty menu(dir.path());
    menu.step("e", input_prompt());
    menu.step("data.bin", output_prompt);
    menu.step("out.txt", encoder_text("data.bin", "out.txt") + question);
    for (size_t i = 0; i + 1 < c.lines.size(); ++i) menu.step(c.lines[i], "");
    menu.step(c.lines.back(), std::string("\n") + menu_screen({}));
    menu.step("0", clear());
    EXPECT_EQ(menu.exit_status(), 0);
    EXPECT_EQ(dir.read("out.txt"), c.replaced ? fresh : "keep me\n");
  }
}

TEST(MenuPty, DecodeErrorPausesUntilAKeyThenTheMenuReturns) {
  TempDir dir;
  dir.write("bad.uue", "begin 644 out.bin\n");  // no data line after the begin line
  MenuPty menu(dir.path());
  menu.step("d", input_prompt());
  menu.step("bad.uue", output_prompt);
  menu.step("", ruler + "  " + "Opening input file bad.uue for decoding...\n" +
                    "    uudecoded output file will be named out.bin\n" + "Error in file bad.uue" +
                    "Press any key to continue...");
  menu.step("", menu_screen({}));  // Enter ends the pause and is not taken as a key
  menu.step("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
}

// ---------------------------------------------------------------------------------------
// Standard input from a pipe: every character is a key, a line end too.

TEST(MenuPipe, EveryCharacterIsAKeyAndTheEndOfInputEndsTheMenu) {
  struct Case {
    std::string input;
    std::string shows;  // after main's clearscr and the first screen
  };
  Settings split;
  split.split = true;
  Settings cells12;
  cells12.cells = 12;
  const std::vector<Case> cases = {
      {"", clear()},
      {"a\nq0", toggled(split) + bell + bell + clear()},
      {"a", toggled(split) + clear()},
      // The end of input at a prompt: an empty name, or the setting left unchanged.
      {"e", input_prompt() + menu_screen({}) + clear()},
      {"edata.bin\n", input_prompt() + output_prompt + menu_screen({}) + clear()},
      {"c", cells_prompt() + menu_screen({}) + clear()},
      {"c0\n", cells_prompt() + cells_prompt() + menu_screen({}) + clear()},
      {"c12", cells_prompt() + menu_screen(cells12) + clear()},  // a last line without its end
      {"s", size_prompt() + menu_screen({}) + clear()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input " + testing::PrintToString(c.input));
    TempDir dir;
    dir.write("data.bin", small_input);
    RunResult r = run_veldor({}, dir.path(), c.input);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, clear() + menu_screen({}) + c.shows);
    EXPECT_FALSE(dir.exists("data.uue"));
  }
}

TEST(MenuPipe, OptionsWithoutACommandShowInTheFirstStatusLine) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(Settings&)> set;
  };
  const std::vector<Case> cases = {
      {{"-X", "-C10"}, [](Settings& s) { s.xx = true, s.cells = 10; }},
      {{"-M", "-S500"}, [](Settings& s) { s.split = s.merge = true, s.size = 500; }},
      {{"-R", "-O"}, [](Settings& s) { s.ext = s.table = s.overwrite = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    Settings s;
    c.set(s);
    RunResult r = run_veldor(c.args, dir.path(), "0");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, clear() + menu_screen(s) + clear());
  }
}

TEST(MenuPipe, EveryPromptIsOnTheOutputBeforeItsAnswerIsRead) {
  TempDir dir;
  dir.write("data.bin", small_input);
  dir.write("out.txt", "keep me\n");
  PipeSession p({}, dir.path());
  std::string expected = clear() + menu_screen({});
  auto next = [&](const std::string& typed, const std::string& shows) {
    p.type(typed);
    expected += shows;
    EXPECT_TRUE(p.wait_for(expected, 5)) << "after " << testing::PrintToString(typed);
  };
  next("", "");
  Settings s;
  s.cells = 7;
  next("c", cells_prompt());
  next("7\n", menu_screen(s));
  next("e", input_prompt());
  next("data.bin\n", output_prompt);
  next("out.txt\n",
       encoder_text("data.bin", "out.txt") + "\n  File out.txt already exists.  Overwrite? (N/y) ");
  next("n", std::string("\n") + menu_screen(s));
  p.close_input();
  expected += clear();
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(p.output(), expected);
  EXPECT_EQ(dir.read("out.txt"), "keep me\n");
}

TEST(MenuPipe, LongNamesArePassedWholeAndTooLongOnesAreRefused) {
  TempDir dir;
  const std::string base(200, 'n');  // far beyond the old 31 characters, within a file name
  dir.write(base + ".bin", small_input);
  RunResult r = run_veldor({}, dir.path(), "e" + base + ".bin\n\n0");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, clear() + menu_screen({}) + input_prompt() + output_prompt +
                       encoder_text(base + ".bin", base + ".uue") + menu_screen({}) + clear());
  EXPECT_EQ(dir.read(base + ".uue"), batch_encoded(base + ".bin", small_input));

  // Longer than 4095 characters: the encoder refuses it and the menu goes on.
  const std::string huge(5000, 'h');
  r = run_veldor({}, dir.path(), "e" + huge + "\n\nt0");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("4095"), std::string::npos);
  Settings s;
  s.table = true;
  const std::string end = toggled(s) + clear();
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
}

// ---------------------------------------------------------------------------------------
// The number prompts judge the whole typed line, on a terminal and from a pipe alike.

struct NumberAnswer {
  char key;           // 'c' cells, 's' size
  std::string typed;  // the line typed at the prompt
  enum Outcome { set, again, kept } outcome;
  long value = 0;  // for set
};

const std::vector<NumberAnswer>& number_answers() {
  static const std::vector<NumberAnswer> answers = {
      // Cells: 1 to 19.
      {'c', "19abc", NumberAnswer::set, 19},  // trailing junk ends the number
      {'c', "4 cells, not 5", NumberAnswer::set, 4},
      {'c', std::string(30, '0') + "19", NumberAnswer::set, 19},  // longer than any short buffer
      {'c', " \t 12", NumberAnswer::set, 12},                     // leading spaces
      {'c', std::string(300, ' ') + "3" + std::string(300, 'x'), NumberAnswer::set, 3},
      {'c', "", NumberAnswer::again},
      {'c', "   ", NumberAnswer::again},
      {'c', "+", NumberAnswer::again},
      {'c', "-0", NumberAnswer::again},
      {'c', "20", NumberAnswer::again},
      {'c', "4294967315", NumberAnswer::again},  // 2^32 + 19: the whole value, not its low bits
      {'c', "99999999999999999999999999", NumberAnswer::again},
      {'c', "-99999999999999999999999999", NumberAnswer::kept},
      {'c', " -3", NumberAnswer::kept},
      // Size: 1 to 2147483647.
      {'s', "40000 bytes", NumberAnswer::set, 40000},
      {'s', std::string(40, '0') + "2147483647", NumberAnswer::set, 2147483647},
      {'s', "    77", NumberAnswer::set, 77},
      {'s', "", NumberAnswer::again},
      {'s', "2147483648", NumberAnswer::again},
      {'s', "4294967297", NumberAnswer::again},            // 2^32 + 1
      {'s', "18446744073709551617", NumberAnswer::again},  // 2^64 + 1
      {'s', "-18446744073709551617", NumberAnswer::kept},
      {'s', "  -1", NumberAnswer::kept},
  };
  return answers;
}

// What is typed for each answer and what must then appear, step by step: the key, the
// answer's line and, when the prompt asks again, "-1" to leave it. The same bytes drive
// the menu on a terminal and through a pipe.
std::vector<std::pair<std::string, std::string>> number_script() {
  std::vector<std::pair<std::string, std::string>> script;
  Settings s;
  for (const auto& a : number_answers()) {
    const std::string prompt = a.key == 'c' ? cells_prompt() : size_prompt();
    script.emplace_back(std::string(1, a.key), prompt);
    if (a.outcome == NumberAnswer::again) {
      script.emplace_back(a.typed + "\n", prompt);
      script.emplace_back("-1\n", menu_screen(s));
      continue;
    }
    if (a.outcome == NumberAnswer::set) {
      if (a.key == 'c') s.cells = static_cast<int>(a.value);
      if (a.key == 's') s.size = a.value;
    }
    script.emplace_back(a.typed + "\n", menu_screen(s));
  }
  return script;
}

TEST(MenuPty, NumberPromptsJudgeTheWholeLine) {
  TempDir dir;
  MenuPty menu(dir.path());
  for (const auto& [typed, shows] : number_script()) {
    SCOPED_TRACE("typed " + testing::PrintToString(typed));
    menu.type_raw(typed, shows);
  }
  menu.type_raw("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
}

TEST(MenuPipe, NumberPromptsJudgeTheWholeLine) {
  TempDir dir;
  std::string input, expected = clear() + menu_screen({});
  for (const auto& [typed, shows] : number_script()) {
    input += typed;
    expected += shows;
  }
  RunResult r = run_veldor({}, dir.path(), input + "0");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected + clear());
}

// ---------------------------------------------------------------------------------------
// Keys on a terminal act as they are typed.

TEST(MenuPty, KeysActAtOnceWithoutEnter) {
  TempDir dir;
  dir.write("data.bin", small_input);
  dir.write("out.txt", "keep me\n");
  dir.write("bad.uue", "begin 644 out.bin\n");  // no data line: the decoder pauses
  MenuPty menu(dir.path());
  // The overwrite question takes a lone "y".
  menu.type_raw("e", input_prompt());
  menu.step("data.bin", output_prompt);
  menu.step("out.txt", encoder_text("data.bin", "out.txt") +
                           "\n  File out.txt already exists.  Overwrite? (N/y) ");
  menu.type_raw("y", std::string("\n") + menu_screen({}));
  // The pause ends on a lone key, which is not taken as a menu key.
  menu.type_raw("D", input_prompt());
  menu.step("bad.uue", output_prompt);
  menu.step("", ruler + "  " + "Opening input file bad.uue for decoding...\n" +
                    "    uudecoded output file will be named out.bin\n" + "Error in file bad.uue" +
                    "Press any key to continue...");
  menu.type_raw("a", menu_screen({}));
  Settings s;
  s.split = true;
  menu.type_raw("a", toggled(s));
  menu.type_raw("q", bell);
  // A key and Ctrl-D: the Ctrl-D belongs to the key's line and is discarded, the menu
  // goes on.
  s.merge = true;
  menu.type_raw("m\x04", toggled(s));
  // Lines typed ahead are kept: each is one key.
  Settings xt = s;
  xt.xx = true;
  Settings both = xt;
  both.table = true;
  menu.type_raw("x\nt\n", toggled(xt) + toggled(both));
  menu.type_raw("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
  EXPECT_EQ(dir.read("out.txt"), batch_encoded("data.bin", small_input));
}

TEST(MenuPty, OnARawTerminalACarriageReturnEndsAKeysLine) {
  TempDir dir;
  MenuPty menu(dir.path(), {.lines = false, .cr_to_nl = false});
  menu.type_raw("q\rq\r", bell + bell);  // the second line typed ahead is kept
  menu.type_raw("?xyz\r", bell);         // the rest of the line is discarded
  menu.type_raw("\x04", bell);           // the terminal gathers no lines: Ctrl-D is a key
  Settings s;
  s.overwrite = true;
  menu.type_raw("o", toggled(s));  // no line end arrives: nothing waits for one
  menu.type_raw("0", clear());
  EXPECT_EQ(menu.exit_status(), 0);
}

// ---------------------------------------------------------------------------------------
// The terminal's settings: key mode while the menu waits for a key, the terminal's own
// settings for a typed line, and those again however the program ends.

constexpr unsigned long mode_bits = ICANON | ECHO | ISIG;
constexpr unsigned long own_mode = ICANON | ECHO | ISIG;  // the session below starts so
constexpr unsigned long key_mode = ISIG;                  // Ctrl-C still interrupts

// Waits until the program has set the terminal's mode bits to `want`.
bool mode_becomes(const PtySession& session, unsigned long want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((session.local_flags() & mode_bits) != want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(MenuPty, KeyModeOnlyWhileAKeyIsAwaitedAndTheOwnSettingsBackAtTheEnd) {
  struct Ending {
    std::string name;
    std::function<void(PtySession&)> end;
    int status;  // exit status, -1 when a signal ends the program
  };
  const std::vector<Ending> endings = {
      {"0", [](PtySession& p) { p.type("0"); }, 0},
      {"Ctrl-D", [](PtySession& p) { p.type("\x04"); }, 0},
      {"Ctrl-C", [](PtySession& p) { p.type("\x03"); }, -1},
      {"SIGTERM", [](PtySession& p) { p.send_signal(SIGTERM); }, -1},
      {"SIGHUP", [](PtySession& p) { p.send_signal(SIGHUP); }, -1},
      {"SIGQUIT", [](PtySession& p) { p.send_signal(SIGQUIT); }, -1},
  };
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    PtySession p({}, dir.path(), {.echo = true});
    ASSERT_TRUE(p.wait_for(menu_screen({}), 5));
    EXPECT_TRUE(mode_becomes(p, key_mode));
    p.type("e");  // a name is typed in the terminal's own settings, echoed
    EXPECT_TRUE(mode_becomes(p, own_mode));
    p.type("\n");
    EXPECT_TRUE(mode_becomes(p, key_mode));
    // Ctrl-Z: the settings go back while the program is stopped and key mode returns
    // when it goes on (this terminal has no job control: it goes on at once). A key
    // typed once the handler is surely done still acts without Enter.
    p.send_signal(SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.type("q");
    EXPECT_TRUE(p.wait_for(menu_screen({}) + bell, 5));
    e.end(p);
    EXPECT_EQ(p.wait_exit(), e.status);
    EXPECT_EQ(p.local_flags() & mode_bits, own_mode);
  }
}

TEST(MenuPipe, ControlDAndCarriageReturnAreKeysLikeAnyOther) {
  TempDir dir;
  Settings s;
  s.split = true;
  RunResult r = run_veldor({}, dir.path(), "a\x04\r0");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, clear() + menu_screen({}) + toggled(s) + bell + bell + clear());
}

}  // namespace
}  // namespace veldor_test
