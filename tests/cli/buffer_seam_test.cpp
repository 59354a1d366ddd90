// Section files read across the seams of the program's read buffer: lines that
// run from one buffer into the next, at every offset, decode exactly like the rest, and
// so does an end line or a bad line that stands on a seam.
#include <gtest/gtest.h>

#include <string>

#include "assertions.h"
#include "platform/stream.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

constexpr size_t kSeam = veldor::Stream::buffer_size;  // where the program's reads end

// Decodes `stored` (one section file) with `args` and returns the result; the output
// lands in dir as the begin line names it.
RunResult decode(const TempDir& dir, const std::string& stored, const std::string& option) {
  dir.write("s.uue", stored);
  std::vector<std::string> args{"-O"};
  if (!option.empty()) args.push_back(option);
  args.push_back(option == "-M" ? "-Ds" : "-Ds.uue");
  if (option == "-M") dir.write("s.1", stored);
  return run_veldor(args, dir.path());
}

// n bytes (n >= 2) of mail-style text lines in front of a section: read past, counted.
std::string padding(size_t n) {
  std::string text;
  while (n > 0) {
    const size_t line = n >= 82 ? 80 : n;  // a line and its CR LF; the last takes the rest
    text.append(line - 2, 'p');
    text += "\r\n";
    n -= line;
  }
  return text;
}

std::string encoded_sample(const TempDir& dir, const std::string& data) {
  dir.write("d.bin", data);
  EXPECT_EQ(run_veldor({"-Ed.bin"}, dir.path()).exit_code, 0);
  return dir.read("d.uue");
}

TEST(BufferSeams, LinesAcrossTheSeamDecodeAtEveryOffset) {
  TempDir dir;
  const std::string data = random_bytes(30000, 3);
  const std::string encoded = encoded_sample(dir, data);
  // The seam falls 20000 bytes into the section, at every place of a data line (63 bytes
  // stored) in turn.
  for (size_t shift = 0; shift < 64; ++shift) {
    const std::string stored = padding(kSeam - 20000 + shift) + encoded;
    for (const std::string option : {"", "-M"}) {
      SCOPED_TRACE("shift " + std::to_string(shift) + " " + option);
      std::remove(dir.file("d.bin").c_str());
      RunResult r = decode(dir, stored, option);
      ASSERT_EQ(r.exit_code, 0) << r.out;
      ASSERT_EQ(dir.read("d.bin"), data);
      EXPECT_FALSE(contains(r.out, "corrupted")) << r.out;
    }
  }
}

TEST(BufferSeams, EndLineAndBadLineOnTheSeam) {
  TempDir dir;
  const std::string data = random_bytes(30000, 4);
  const std::string encoded = encoded_sample(dir, data);
  const size_t end_at = encoded.find("\r\nend\r\n") + 2;
  // The end line's "e" at every place around the seam.
  for (size_t at = kSeam - 4; at <= kSeam + 1; ++at) {
    SCOPED_TRACE(at);
    const std::string front = padding(at - end_at);
    std::remove(dir.file("d.bin").c_str());
    RunResult r = decode(dir, front + encoded, "");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_EQ(dir.read("d.bin"), data);
    EXPECT_FALSE(contains(r.out, "'end' line not found!"));

    // The last data line (before the zero-count line) across the seam, spoilt: one
    // report, on its line number.
    std::string bad = padding(at + 40 - end_at) + encoded;
    const size_t zero_count = at + 40 - 3;  // "`" CR LF "end"
    ASSERT_EQ(bad[zero_count], '`');
    const size_t last_line = bad.rfind("\r\n", zero_count - 3) + 2;
    ASSERT_LT(last_line, kSeam);
    ASSERT_GT(zero_count, kSeam);
    bad[last_line + 5] = '~';
    std::remove(dir.file("d.bin").c_str());
    r = decode(dir, bad, "");
    EXPECT_EQ(r.exit_code, 1);
    size_t line_number = 1;
    for (size_t i = 0; i < last_line; ++i) line_number += bad[i] == '\n';
    EXPECT_NE(
        r.out.find("\nFile corrupted!  Bad data on line " + std::to_string(line_number) + ": ~"),
        std::string::npos)
        << r.out;
  }
}

}  // namespace
