// Facts about files: the size of an open file as stored, and the identity of two files.
#include "platform/file_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "format/layout.h"
#include "tempdir.h"

namespace {

using namespace veldor;
using veldor_test::TempDir;

// Asks an open Stream for its stored size and checks paths against it for identity, using files
// made in a temporary directory. The size is asked after a partial read, and later reads must
// carry on where the last one stopped. One Stream is reopened on a binary, a text and an empty
// file in turn.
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
  // Three lines of four stored bytes make 12, although text mode delivers each ending as \n alone.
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
  // A hard link is a second name for the same inode, while b has equal contents under its own
  // inode.
  ASSERT_EQ(link(dir.file("a").c_str(), dir.file("hard").c_str()), 0);
  Stream in;
  ASSERT_EQ(in.open(dir.file("a").c_str(), "rb"), 0);
  EXPECT_TRUE(same_file(dir.file("a").c_str(), in));
  EXPECT_TRUE(same_file(dir.file("hard").c_str(), in));
  EXPECT_FALSE(same_file(dir.file("b").c_str(), in));
  EXPECT_FALSE(same_file(dir.file("missing").c_str(), in));
}

}  // namespace
