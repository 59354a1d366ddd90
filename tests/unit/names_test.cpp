// The file-name helpers: extensions, appending within the name limit, the limit's report.
#include "base/names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "capture.h"

namespace {

using namespace veldor;
using veldor_test::captured;

// Checks the helpers that edit a file name in place in the caller's buffer, and the one that
// refuses a name over the limit. The edits may lengthen the name, so the buffer needs room beyond
// the text it starts with. Each case reloads its buffer, since one call's result would otherwise
// be the next one's input.
TEST(FileNames, ClearAndNoExtension) {
  struct Case {
    const char* name;
    const char* cleared;
    const char* no_ext;
    int no_ext_result;
  };
  // A trailing dot counts as no extension: DATA. stays as it is, yet no_extension returns -1 for
  // it as it does for DATA.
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

  std::string longest(name_max - 3, 'n');
  std::strcpy(buf, longest.c_str());
  EXPECT_TRUE(append_name(buf, "uue"));
  EXPECT_EQ(std::strlen(buf), name_max);
  std::strcpy(buf, longest.c_str());
  // Four characters would make name_max + 1, one too many, so the call must fail as a whole.
  EXPECT_FALSE(append_name(buf, "1234"));
  EXPECT_EQ(std::string(buf), longest);  // left as it was
}

TEST(FileNames, NameTooLongNamesTheLimit) {
  // The two lengths lie on either side of the limit: name_max itself is accepted silently, one
  // more is refused with a message.
  const std::string fits(name_max, 'a'), over(name_max + 1, 'a');
  bool result = true;
  EXPECT_EQ(captured([&] { result = refuse_long_name(fits.c_str()); }), "");
  EXPECT_FALSE(result);
  std::string out = captured([&] { result = refuse_long_name(over.c_str()); });
  EXPECT_TRUE(result);
  EXPECT_NE(out.find(std::to_string(name_max)), std::string::npos) << out;
}

}  // namespace
