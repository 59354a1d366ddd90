// The options pass and the command scan.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "capture.h"
#include "state.h"

namespace {

using namespace veldor;

// An argument vector that get_parameters may read; argument 0 is the program's name.
class Args {
 public:
  Args(std::initializer_list<std::string> args) : storage_{"veldor"} {
    storage_.insert(storage_.end(), args);
    for (auto& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

using veldor_test::reset_settings;

class Options : public testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }

  // Runs the options pass and returns what it printed.
  std::string pass(Args&& args) {
    return veldor_test::captured([&] { EXPECT_EQ(get_parameters(args.argc(), args.argv()), 0); });
  }
};

TEST_F(Options, CellsRangeAndNumberParsing) {
  struct Case {
    std::string arg;
    int cells;
  };
  const std::vector<Case> cases = {
      {"-C1", 1},  {"-C19", 19}, {"-c5", 5},      {"-C12abc", 12},      {"-C+7", 7},
      {"-C 8", 8}, {"-C007", 7}, {"-C0", 15},     {"-C20", 15},         {"-C-3", 15},
      {"-Cx", 15}, {"-C", 15},   {"-C65537", 15}, {"-C4294967301", 15},
  };
  for (const auto& c : cases) {
    reset_settings();
    EXPECT_EQ(pass({c.arg}), "") << c.arg;  // out of range is passed over silently
    EXPECT_EQ(cells_per_line, c.cells) << c.arg;
  }
  // "-C 12" as two arguments: -C without a number, then an argument without a dash.
  reset_settings();
  EXPECT_EQ(pass({"-C", "12"}), "");
  EXPECT_EQ(cells_per_line, 15);
}

TEST_F(Options, SizeRange) {
  struct Case {
    std::string arg;
    int32_t size;
  };
  const std::vector<Case> cases = {
      {"-S1", 1},         {"-S32767", 32767},      {"-s20000", 20000}, {"-S100k", 100},
      {"-S0", 32767},     {"-S-1", 32767},         {"-S32768", 32767}, {"-S40000", 32767},
      {"-S70000", 32767}, {"-S4294967297", 32767}, {"-S", 32767},      {"-Sabc", 32767},
  };
  for (const auto& c : cases) {
    reset_settings();
    EXPECT_EQ(pass({c.arg}), "") << c.arg;
    EXPECT_EQ(max_size, c.size) << c.arg;
  }
}

TEST_F(Options, LastAcceptedValueStands) {
  pass({"-C5", "-C9", "-C40", "-S100", "-S200", "-S0"});
  EXPECT_EQ(cells_per_line, 9);
  EXPECT_EQ(max_size, 200);
}

TEST_F(Options, FlagOptionsSwitchOnAndIgnoreTheirTail) {
  struct Case {
    std::string arg;
    int multiple_input, multiple_output, overwrite, ext_set, table_output, xx_set;
  };
  const std::vector<Case> cases = {
      {"-M", -1, -1, 0, 0, 0, 0}, {"-mfoo", -1, -1, 0, 0, 0, 0}, {"-O", 0, 0, -1, 0, 0, 0},
      {"-o", 0, 0, -1, 0, 0, 0},  {"-R", 0, 0, 0, -1, -1, 0},    {"-r12", 0, 0, 0, -1, -1, 0},
      {"-T", 0, 0, 0, 0, -1, 0},  {"-X", 0, 0, 0, 0, 0, -1},     {"-Xyz", 0, 0, 0, 0, 0, -1},
  };
  for (const auto& c : cases) {
    reset_settings();
    EXPECT_EQ(pass({c.arg}), "") << c.arg;
    EXPECT_EQ(multiple_input, c.multiple_input) << c.arg;
    EXPECT_EQ(multiple_output, c.multiple_output) << c.arg;
    EXPECT_EQ(overwrite, c.overwrite) << c.arg;
    EXPECT_EQ(ext_set, c.ext_set) << c.arg;
    EXPECT_EQ(table_output, c.table_output) << c.arg;
    EXPECT_EQ(xx_set, c.xx_set) << c.arg;
    EXPECT_EQ(interactive, flag_on) << c.arg;
    EXPECT_EQ(cells_per_line, 15) << c.arg;
    EXPECT_EQ(max_size, 32767) << c.arg;
  }
  // -R then -T: nothing more changes; no option switches a flag off.
  reset_settings();
  pass({"-R", "-T", "-R"});
  EXPECT_EQ(ext_set, flag_on);
  EXPECT_EQ(table_output, flag_on);
}

TEST_F(Options, UnknownOptionsAreReportedUpperCased) {
  struct Case {
    std::string arg;
    char shown;
  };
  const std::vector<Case> cases = {
      {"-Q", 'Q'},   {"-q", 'Q'}, {"-a", 'A'}, {"-B", 'B'}, {"-y", 'Y'},
      {"-Zap", 'Z'}, {"-1", '1'}, {"-?", '?'}, {"--", '-'},
  };
  for (const auto& c : cases) {
    reset_settings();
    EXPECT_EQ(pass({c.arg}), std::string("Disregarding unknown parameter ") + c.shown + "\n")
        << c.arg;
    EXPECT_EQ(interactive, flag_on) << c.arg;
  }
  // A lone dash: the character shown is the argument's terminating zero byte.
  EXPECT_EQ(pass({"-"}), std::string("Disregarding unknown parameter \0\n", 33));
  // The pass goes on after a report, in argument order.
  EXPECT_EQ(pass({"-Q", "-C3", "-w"}),
            "Disregarding unknown parameter Q\nDisregarding unknown parameter W\n");
  EXPECT_EQ(cells_per_line, 3);
}

TEST_F(Options, ArgumentsWithoutADashArePassedOver) {
  EXPECT_EQ(pass({"data.bin", "C12", "x", ""}), "");
  EXPECT_EQ(cells_per_line, 15);
  EXPECT_EQ(interactive, flag_on);
}

TEST_F(Options, CommandsTurnInteractiveOffAndLaterOptionsStillApply) {
  for (const char* command : {"-Ea.txt", "-Db.uue", "-e", "-D", "-dX.UUE"}) {
    reset_settings();
    EXPECT_EQ(pass({command}), "") << command;
    EXPECT_EQ(interactive, flag_off) << command;
  }
  reset_settings();
  pass({"-Ea.txt", "-O", "-X", "-C7"});
  EXPECT_EQ(interactive, flag_off);
  EXPECT_EQ(overwrite, flag_on);
  EXPECT_EQ(xx_set, flag_on);
  EXPECT_EQ(cells_per_line, 7);
}

// The command scan keeps its position for the whole run, so one vector is scanned here,
// to the end.
TEST(CommandScan, CommandsInOrderThenNoneForEver) {
  const std::string long_name(name_max + 50, 'n');
  Args args{"-C5", "plain",        "-Ea.txt",        "-Q", "-X", "-db.uue",
            "-E",  "-eMixed.Case", "-D" + long_name, "-O"};
  static char infilename[name_buffer_size];
  struct Step {
    int action;
    std::string name;
  };
  const std::vector<Step> steps = {
      {action_encode, "a.txt"},
      {action_decode, "b.uue"},
      {action_encode, ""},
      {action_encode, "Mixed.Case"},
  };
  const std::string printed = veldor_test::captured([&] {
    for (const auto& step : steps) {
      std::strcpy(infilename, "stale");
      EXPECT_EQ(process_command_line(args.argc(), args.argv(), infilename), step.action);
      EXPECT_EQ(std::string(infilename), step.name);
    }
    // A name over the limit is held one character past it, so that the command refuses it.
    EXPECT_EQ(process_command_line(args.argc(), args.argv(), infilename), action_decode);
    EXPECT_EQ(std::strlen(infilename), name_max + 1);
    EXPECT_EQ(std::string(infilename), long_name.substr(0, name_max + 1));
    for (int again = 0; again < 3; ++again) {
      std::strcpy(infilename, "kept");
      EXPECT_EQ(process_command_line(args.argc(), args.argv(), infilename), action_none);
      EXPECT_STREQ(infilename, "kept");
    }
  });
  EXPECT_EQ(printed, "");  // the scan reports nothing
}

}  // namespace
