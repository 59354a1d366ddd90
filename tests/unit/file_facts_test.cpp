// Facts about files: the size of an open file as stored, the identity of two files, and
// which names stay in the current directory.
#include "platform/file_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "format/layout.h"
#include "tempdir.h"

namespace {

using namespace veldor;
using veldor_test::TempDir;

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
  std::filesystem::create_hard_link(dir.file("a"), dir.file("hard"));
  Stream in;
  ASSERT_EQ(in.open(dir.file("a").c_str(), "rb"), 0);
  EXPECT_TRUE(same_file(dir.file("a").c_str(), in));
  EXPECT_TRUE(same_file(dir.file("hard").c_str(), in));
  EXPECT_FALSE(same_file(dir.file("b").c_str(), in));
  EXPECT_FALSE(same_file(dir.file("missing").c_str(), in));
}

}  // namespace

// Names from begin lines stay in the current directory: on Windows a drive or stream part
// and the devices' names would lead elsewhere.
TEST(PlainFileName, DrivesStreamsAndDevicesOnlyMatterOnWindows) {
  const bool windows = std::filesystem::path::preferred_separator == '\\';
  for (const char* name : {"data.bin", "CONFIG.SYS", "nul2", "COM10", "x.con", "LPT", ".uue"})
    EXPECT_TRUE(plain_file_name(name)) << name;
  for (const char* name : {"C:x", "data.bin:hidden", "CON", "nul", "Nul.txt", "com1", "LPT9.uue",
                           "aux .c", "CONOUT$", "prn.a.b"})
    EXPECT_EQ(plain_file_name(name), !windows) << name;
}
