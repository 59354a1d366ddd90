// The overwrite check asked before an output file replaces an existing entry.
#include "base/overwrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/settings.h"
#include "capture.h"
#include "state.h"
#include "tempdir.h"

namespace {

using namespace veldor;
using veldor_test::captured;
using veldor_test::TempDir;

// Runs ok_to_write on real entries in a temporary directory and checks both its answer and the
// text it prints. An answer of -1 means go ahead, 0 means leave the entry alone. The settings are
// globals, so they are reset before and after each test.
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
  // With nothing to replace, overwrite makes no difference to the answer.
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
  // The check only answers, so the old content survives even a go-ahead.
  EXPECT_EQ(dir.read("there.uue"), "old");
}

TEST_F(OkToWrite, BatchRunRefusesEveryExistingEntry) {
  dir.write("there.uue", "old");
  dir.write("locked.uue", "secret");
  // Mode 0 keeps an ordinary user from opening the file, yet its name still counts as existing.
  ASSERT_EQ(chmod(dir.file("locked.uue").c_str(), 0), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // The target is absent, so a lookup that follows links would miss this entry.
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  for (const char* name : {"there.uue", "locked.uue", "sub", "dangling"}) {
    const std::string path = dir.file(name);
    std::string out;
    EXPECT_EQ(ask(path, out), 0) << name;
    EXPECT_EQ(out, "\n  File " + path + " already exists.  ") << name;
  }
  EXPECT_EQ(dir.read("there.uue"), "old");
}

}  // namespace
