// Runs of more than 999 section files: the section number goes on as the extension
// (NAME.1000, NAME.1001, ...), and merging reads them back in order.
#include <gtest/gtest.h>

#include <string>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

TEST(ManySections, NumbersPast999AreWrittenAndMerged) {
  TempDir dir;
  // One cell a line and one line a section: 1001 sections of data and one with the
  // trailer only.
  const std::string data = random_bytes(3003, 21);
  dir.write("data.bin", data);
  RunResult r = run_veldor({"-M", "-S1", "-C1", "-Edata.bin"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(0, 400);
  for (const char* name : {"data.999", "data.1000", "data.1001", "data.1002"}) {
    EXPECT_TRUE(dir.exists(name)) << name;
  }
  EXPECT_FALSE(dir.exists("data.1003"));
  EXPECT_TRUE(contains(dir.read("data.1000"), "section 1000/"));
  EXPECT_NE(dir.read("data.1002").find("Cut Here--------------------------\r\n`\r\nend\r\n"),
            std::string::npos);

  std::remove(dir.file("data.bin").c_str());
  r = run_veldor({"-M", "-Ddata"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out, "Opening input file data.1002 for decoding...\n"));
  EXPECT_FALSE(contains(r.out, "data.1003"));  // the end line came first
  EXPECT_EQ(dir.read("data.bin"), data);
}

}  // namespace
