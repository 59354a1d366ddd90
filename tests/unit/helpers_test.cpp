// The shared helpers: file-name primitives, overwrite check, progress meter, file sizes
// and the decimal conversion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/names.h"
#include "base/overwrite.h"
#include "base/settings.h"
#include "base/text.h"
#include "format/layout.h"
#include "platform/file_facts.h"
#include "tempdir.h"

namespace {

using namespace veldor;
using veldor_test::TempDir;

// Runs the shared helpers on small inputs and checks their results, the names they edit in place
// and the text they print. Printed text is gathered by redirecting stdout around one action; such
// captures must not nest, since GoogleTest allows one stdout capture at a time. Settings are
// process-wide and the progress count outlives a call, so tests that change interactive or
// overwrite put them back afterwards.
std::string captured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(FileNames, ClearAndNoExtension) {
  struct Case {
    const char* name;
    const char* cleared;
    const char* no_ext;
    int no_ext_result;
  };
  // clear_extension cuts at the first dot of the last path component and keeps that dot, so A.B.C
  // becomes A. with both later parts gone. no_extension leaves a name with an extension alone and
  // returns 0; otherwise it makes the name end in one dot and returns -1.
  const std::vector<Case> cases = {
      {"DATA.BIN", "DATA.", "DATA.BIN", 0},
      {"DATA", "DATA.", "DATA.", -1},
      {"DATA.", "DATA.", "DATA.", -1},
      {"A.B.C", "A.", "A.B.C", 0},
      {"", ".", ".", -1},
      {".profile", ".", ".profile", 0},
      // Only the part after the last "/" is the file name.
      {"./data.bin", "./data.", "./data.bin", 0},
      {"../dir/name", "../dir/name.", "../dir/name.", -1},
      {"../dir.d/name", "../dir.d/name.", "../dir.d/name.", -1},
      {"dir.d/a.b.c", "dir.d/a.", "dir.d/a.b.c", 0},
      {"dir.d/name.", "dir.d/name.", "dir.d/name.", -1},
      {"/abs/x.uue", "/abs/x.", "/abs/x.uue", 0},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::strcpy(buf, c.name);
    clear_extension(buf);
    EXPECT_STREQ(buf, c.cleared) << c.name;
    // The name is loaded again because clear_extension has just edited the buffer in place.
    std::strcpy(buf, c.name);
    EXPECT_EQ(no_extension(buf), c.no_ext_result) << c.name;
    EXPECT_STREQ(buf, c.no_ext) << c.name;
  }
}

TEST(FileNames, AppendNameKeepsTheLimit) {
  static char buf[name_buffer_size];
  std::strcpy(buf, "DATA.");
  EXPECT_TRUE(append_name(buf, "uue"));
  EXPECT_STREQ(buf, "DATA.uue");

  // Three characters short of the limit: adding uue lands exactly on name_max and is accepted,
  // while 1234 would reach name_max + 1 and must be refused before any of it is written.
  std::string longest(name_max - 3, 'n');
  std::strcpy(buf, longest.c_str());
  EXPECT_TRUE(append_name(buf, "uue"));
  EXPECT_EQ(std::strlen(buf), name_max);
  std::strcpy(buf, longest.c_str());
  EXPECT_FALSE(append_name(buf, "1234"));
  EXPECT_EQ(std::string(buf), longest);  // left as it was
}

TEST(FileNames, NameTooLongNamesTheLimit) {
  const std::string fits(name_max, 'a'), over(name_max + 1, 'a');
  // Starts as true so that the false expected below can only come from the call. True means the
  // name was refused.
  bool result = true;
  EXPECT_EQ(captured([&] { result = refuse_long_name(fits.c_str()); }), "");
  EXPECT_FALSE(result);
  std::string out = captured([&] { result = refuse_long_name(over.c_str()); });
  EXPECT_TRUE(result);
  EXPECT_NE(out.find(std::to_string(name_max)), std::string::npos) << out;
}

class OkToWrite : public testing::Test {
 protected:
  // The cases below run as a batch run without overwriting; a test that needs overwriting switches
  // it on itself.
  void SetUp() override {
    interactive = flag_off;
    overwrite = flag_off;
  }
  void TearDown() override {
    interactive = flag_on;
    overwrite = flag_off;
  }
  int ask(const std::string& name, std::string& out) {
    // The tests expect -1 for go ahead and 0 for refused, so 99 cannot pass for either answer.
    int result = 99;
    out = captured([&] { result = ok_to_write(name.c_str()); });
    return result;
  }
  TempDir dir;
};

TEST_F(OkToWrite, MissingFileGoesAheadSilently) {
  std::string out;
  EXPECT_EQ(ask(dir.file("absent.uue"), out), -1);
  EXPECT_EQ(out, "");
  overwrite = flag_on;
  EXPECT_EQ(ask(dir.file("absent.uue"), out), -1);
  EXPECT_EQ(out, "");
}

TEST_F(OkToWrite, ExistingFileWithOverwriteGoesAheadSilently) {
  dir.write("there.uue", "old");
  overwrite = flag_on;
  std::string out;
  EXPECT_EQ(ask(dir.file("there.uue"), out), -1);
  EXPECT_EQ(out, "");
  // The check only decides; it must not truncate or remove the file it clears for overwriting.
  EXPECT_EQ(dir.read("there.uue"), "old");
}

TEST_F(OkToWrite, BatchRunRefusesEveryExistingEntry) {
  dir.write("there.uue", "old");
  dir.write("locked.uue", "secret");
  // With no permission bits set, the file must still be reported as existing, not taken for absent
  // because it cannot be opened.
  ASSERT_EQ(chmod(dir.file("locked.uue").c_str(), 0), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // The link's target does not exist, so a test that followed the link would find the name free;
  // the link itself has to count as an entry.
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  for (const char* name : {"there.uue", "locked.uue", "sub", "dangling"}) {
    const std::string path = dir.file(name);
    std::string out;
    EXPECT_EQ(ask(path, out), 0) << name;
    EXPECT_EQ(out, "\n  File " + path + " already exists.  ") << name;
  }
  EXPECT_EQ(dir.read("there.uue"), "old");
}

TEST(Console, ClearAndBatchPause) {
  EXPECT_EQ(captured(clearscr), std::string(24, '\n'));
  EXPECT_EQ(captured([] {
              moveto(43, 19);
              curses_refresh();
            }),
            "");
  interactive = flag_off;
  EXPECT_EQ(captured(press_key), "");  // a batch run neither prints nor waits
  interactive = flag_on;
}

TEST(Progress, RulerLine) {
  EXPECT_EQ(captured(print_ruler), "0%" + std::string(46, '.') + "100%\n");
}

TEST(Progress, MarksEveryFifthTickSinceTheReset) {
  // A reset prints two spaces, and every fifth tick after it prints two more and a percentage of
  // twice the tick count: tick 5 gives 10% and tick 50 gives 100%.
  std::string all_marks = "  ";
  for (int m = 10; m <= 100; m += 10) all_marks += "  " + std::to_string(m) + "%";
  EXPECT_EQ(captured([] {
              update_progress(0);
              for (int i = 0; i < 50; ++i) update_progress(1);
            }),
            all_marks);

  EXPECT_EQ(captured([] {
              update_progress(0);
              for (int i = 0; i < 4; ++i) update_progress(1);
            }),
            "  ");

  // A reset after three ticks starts again: four more are silent, the fifth marks 10.
  EXPECT_EQ(captured([] {
              update_progress(0);
              for (int i = 0; i < 3; ++i) update_progress(1);
              update_progress(0);
              for (int i = 0; i < 4; ++i) update_progress(1);
            }),
            "    ");
  // No reset here: the four ticks of the capture above still count, so this one is the fifth. The
  // order of these two checks matters.
  EXPECT_EQ(captured([] { update_progress(7); }), "  10%");  // any nonzero mode ticks

  // No upper bound.
  std::string tail = captured([] {
    update_progress(0);
    // Tick 55 adds one more mark, 110%, and the negative mode counts like any other nonzero one.
    for (int i = 0; i < 55; ++i) update_progress(-1);
  });
  EXPECT_EQ(tail, all_marks + "  110%");
}

TEST(FileSize, KeepsThePositionAndCountsStoredBytes) {
  TempDir dir;
  const std::string data = veldor_test::random_bytes(1000, 3);
  dir.write("data.bin", data);
  Stream in;
  ASSERT_EQ(in.open(dir.file("data.bin").c_str(), "rb"), 0);
  char buf[300];
  ASSERT_EQ(in.read(buf, sizeof buf), sizeof buf);
  EXPECT_EQ(filesize(in), 1000);
  EXPECT_EQ(in.tell(), 300);
  EXPECT_EQ(in.getc(), static_cast<unsigned char>(data[300]));

  dir.write("text.txt", "ab\r\ncd\r\nef\r\n");
  ASSERT_EQ(in.open(dir.file("text.txt").c_str(), "rt"), 0);
  char line[line_buffer_size];
  ASSERT_NE(in.read_line(line, line_read_limit), nullptr);
  // The size is 12 because both bytes of each \r\n are counted, even though read_line returns the
  // ending as \n.
  EXPECT_EQ(filesize(in), 12);
  ASSERT_NE(in.read_line(line, line_read_limit), nullptr);
  EXPECT_STREQ(line, "cd\n");

  dir.write("empty", "");
  ASSERT_EQ(in.open(dir.file("empty").c_str(), "rb"), 0);
  EXPECT_EQ(filesize(in), 0);
  EXPECT_EQ(in.tell(), 0);
}

TEST(FileIdentity, SameFileByDeviceAndInode) {
  TempDir dir;
  dir.write("a", "1");
  dir.write("b", "1");
  // The link shares a's inode and must match; b holds the same byte in a separate file and must
  // not.
  ASSERT_EQ(link(dir.file("a").c_str(), dir.file("hard").c_str()), 0);
  Stream in;
  ASSERT_EQ(in.open(dir.file("a").c_str(), "rb"), 0);
  EXPECT_TRUE(same_file(dir.file("a").c_str(), in));
  EXPECT_TRUE(same_file(dir.file("hard").c_str(), in));
  EXPECT_FALSE(same_file(dir.file("b").c_str(), in));
  EXPECT_FALSE(same_file(dir.file("missing").c_str(), in));
}

TEST(DecimalValue, StandardConversion) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // Leading white space and one sign are accepted, then digits up to the first other character.
  // Without a digit in that place the value is 0, so "+-5" and "- 5" give 0 while "12abc" gives
  // 12.
  const std::vector<Case> cases = {
      {"12", 12}, {"12abc", 12}, {"  7", 7}, {"\t\n 9", 9},    {"+5", 5},
      {"-3", -3}, {"-0", 0},     {"", 0},    {"x12", 0},       {"+-5", 0},
      {"- 5", 0}, {" 1 2", 1},   {"007", 7}, {"32767", 32767}, {"65537", 65537},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_value(c.text), c.value) << c.text;
  // Too many digits for any range: still a huge value of the right sign, never a wrap.
  EXPECT_GT(decimal_value("99999999999999999999999999"), INT64_C(100000000000000000));
  EXPECT_LT(decimal_value("-99999999999999999999999999"), -INT64_C(100000000000000000));
  // Kept to its low 64 bits this number would be 1, which would look like an ordinary small value
  // to a range check.
  EXPECT_GT(decimal_value("18446744073709551617"), 32767);  // 2^64 + 1
}

}  // namespace
