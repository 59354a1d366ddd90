// The system calls beneath the streams: exclusive creation and truncation.
#include "platform/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tempdir.h"

namespace {

using namespace veldor;
using veldor_test::TempDir;

// Opens `name` for writing as asked and writes "new" into it; the errno value, 0 on success.
int write_new(const std::string& name, bool exclusive, bool no_follow) {
  OpenRequest request;
  request.write = true;
  request.exclusive = exclusive;
  request.no_follow = no_follow;
  OpenFacts facts;
  int err = 0;
  FileHandle file = os_open(name.c_str(), request, facts, err);
  // A failed open hands its errno value back to the test, which expects EEXIST for a taken name.
  if (file == no_file) return err;
  EXPECT_TRUE(facts.regular);
  // The facts must describe the file after truncation: the 12 bytes of "old contents" have to be
  // gone by now.
  EXPECT_EQ(facts.size, 0) << name << ": not truncated";
  const bool written = os_write_all(file, reinterpret_cast<const unsigned char*>("new"), 3, err);
  // The close comes first in the condition so that the file is closed even when the write failed.
  // A failure here is recorded by GoogleTest, while the function still returns 0.
  EXPECT_TRUE(os_close(file, err) && written) << name;
  return 0;
}

TEST(OpenForWriting, ExclusiveTakesOnlyAFreeName) {
  TempDir dir;
  dir.write("there", "old contents");
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_EQ(write_new(dir.file("free"), true, false), 0);
  EXPECT_EQ(dir.read("free"), "new");
  EXPECT_EQ(write_new(dir.file("there"), true, false), EEXIST);
  EXPECT_EQ(dir.read("there"), "old contents");
  // A directory takes up the name just as a file does, so the error is the same.
  EXPECT_EQ(write_new(dir.file("sub"), true, false), EEXIST);
}

TEST(OpenForWriting, PlainOpenTruncatesOrCreates) {
  TempDir dir;
  dir.write("there", "old contents");
  EXPECT_EQ(write_new(dir.file("there"), false, true), 0);
  EXPECT_EQ(dir.read("there"), "new");
  EXPECT_EQ(write_new(dir.file("free"), false, true), 0);
  EXPECT_EQ(dir.read("free"), "new");
  // Both a regular file and a missing name answer false.
  EXPECT_FALSE(os_entry_is_link(dir.file("there").c_str()));
  EXPECT_FALSE(os_entry_is_link(dir.file("missing").c_str()));
}

}  // namespace
