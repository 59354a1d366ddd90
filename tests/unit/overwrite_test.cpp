// The overwrite check asked before an output file replaces an existing entry.
#include "base/overwrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "capture.h"
#include "state.h"
#include "tempdir.h"

namespace {

using namespace veldor;
using veldor_test::captured;
using veldor_test::TempDir;

class OkToWrite : public testing::Test {
 protected:
  void SetUp() override {
    veldor_test::reset_settings();
    interactive = flag_off;
  }
  void TearDown() override { veldor_test::reset_settings(); }
  int ask(const std::string& name, std::string& out) {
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
  EXPECT_EQ(dir.read("there.uue"), "old");
}

TEST_F(OkToWrite, BatchRunRefusesEveryExistingEntry) {
  dir.write("there.uue", "old");
  dir.write("locked.uue", "secret");
  std::filesystem::permissions(dir.file("locked.uue"), std::filesystem::perms::none);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
  std::vector<const char*> names = {"there.uue", "locked.uue", "sub"};
  // A dangling link, where the system makes links (not under Wine).
  if (veldor_test::make_symlink(dir.file("nowhere"), dir.file("dangling")))
    names.push_back("dangling");
  for (const char* name : names) {
    const std::string path = dir.file(name);
    std::string out;
    EXPECT_EQ(ask(path, out), 0) << name;
    EXPECT_EQ(out, "\n  File " + path + " already exists.  ") << name;
  }
  EXPECT_EQ(dir.read("there.uue"), "old");
}

}  // namespace
