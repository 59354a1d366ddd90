// The text-file layer: CR LF on writing, CR and byte 26 on reading, line pieces,
// positions, seeking and the reporting of errors; the writer thread of large outputs.
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/layout.h"
#include "size_limit.h"
#include "tempdir.h"

namespace {

using veldor::queue_console_text;
using veldor::Stream;
using veldor_test::TempDir;

// Every piece that read_line hands back until the end of the file.
std::vector<std::string> read_lines(const std::string& path, const char* mode,
                                    int limit = veldor::line_read_limit) {
  Stream in;
  EXPECT_EQ(in.open(path.c_str(), mode), 0);
  std::vector<std::string> lines;
  char buf[veldor::line_buffer_size];
  while (in.read_line(buf, limit)) lines.emplace_back(buf);
  EXPECT_EQ(in.close(), 0);
  return lines;
}

std::string write_through(const std::string& path, const char* mode, const std::string& data) {
  Stream out;
  EXPECT_EQ(out.open(path.c_str(), mode), 0);
  EXPECT_EQ(out.write(data.data(), data.size()), data.size());
  EXPECT_EQ(out.close(), 0);
  return veldor_test::read_file(path);
}

TEST(StreamWrite, TextModeStoresEveryNewlineAsCrLf) {
  TempDir dir;
  const std::string f = dir.file("t.txt");
  struct Case {
    std::string written, stored;
  };
  const std::vector<Case> cases = {
      {"abc\n", "abc\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no newline", "no newline"},
      {"a\nb\n\nc", "a\r\nb\r\n\r\nc"},
      {"already\r\n", "already\r\r\n"},  // a CR of the data is kept; the newline gains one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_through(f, "wt", c.written), c.stored) << c.written;
    EXPECT_EQ(write_through(f, "w", c.written), c.stored) << c.written;
    EXPECT_EQ(write_through(f, "wb", c.written), c.written) << c.written;
  }
}

TEST(StreamWrite, PutsAndPrintfTranslateToo) {
  TempDir dir;
  const std::string f = dir.file("p.txt");
  Stream out;
  ASSERT_EQ(out.open(f.c_str(), "wt"), 0);
  EXPECT_EQ(out.puts("one\n"), 4u);
  EXPECT_EQ(out.printf("%s %d\n", "two", 2), 6);
  EXPECT_EQ(out.close(), 0);
  EXPECT_EQ(veldor_test::read_file(f), "one\r\ntwo 2\r\n");
}

TEST(StreamWrite, LargeTextCrossesTheBufferIntact) {
  // Enough lines to fill the write buffer several times, newlines at every offset.
  TempDir dir;
  std::string text;
  for (int i = 0; text.size() < 3 * Stream::buffer_size; ++i)
    text += std::string(static_cast<size_t>(i % 97), 'x') + "\n";
  EXPECT_EQ(write_through(dir.file("big.txt"), "wt", text), veldor_test::crlf(text));
  EXPECT_EQ(write_through(dir.file("big.bin"), "wb", text), text);
}

TEST(StreamRead, TextModeDropsEveryCr) {
  TempDir dir;
  struct Case {
    std::string stored;
    std::vector<std::string> text_lines, binary_lines;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\r\n", {"a\n", "b\n"}, {"a\r\n", "b\r\n"}},
      {"a\nb", {"a\n", "b"}, {"a\n", "b"}},
      {"x\ry\n", {"xy\n"}, {"x\ry\n"}},  // a lone CR inside a line
      {"end\r", {"end"}, {"end\r"}},     // a lone CR at the end of the file
      {"\r\r\r\n\r", {"\n"}, {"\r\r\r\n", "\r"}},
      {"\r", {}, {"\r"}},
  };
  for (const auto& c : cases) {
    const std::string f = dir.file("r.txt");
    veldor_test::write_file(f, c.stored);
    EXPECT_EQ(read_lines(f, "rt"), c.text_lines) << testing::PrintToString(c.stored);
    EXPECT_EQ(read_lines(f, "r"), c.text_lines) << testing::PrintToString(c.stored);
    EXPECT_EQ(read_lines(f, "rb"), c.binary_lines) << testing::PrintToString(c.stored);
  }
}

TEST(StreamRead, Byte26EndsATextFileOnly) {
  TempDir dir;
  const std::string f = dir.file("z.txt");
  veldor_test::write_file(f, std::string("one\r\ntw\x1Ao\r\nthree\r\n"));
  EXPECT_EQ(read_lines(f, "rt"), (std::vector<std::string>{"one\n", "tw"}));
  EXPECT_EQ(read_lines(f, "rb"), (std::vector<std::string>{"one\r\n", "tw\x1Ao\r\n", "three\r\n"}));

  // Block and character reads stop at it as well.
  Stream in;
  ASSERT_EQ(in.open(f.c_str(), "rt"), 0);
  char buf[64];
  EXPECT_EQ(in.read(buf, sizeof buf), 6u);
  EXPECT_EQ(std::string(buf, 6), "one\ntw");
  EXPECT_EQ(in.getc(), -1);
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.error());
  ASSERT_EQ(in.open(f.c_str(), "rb"), 0);
  EXPECT_EQ(in.read(buf, sizeof buf), 18u);
}

TEST(StreamRead, Byte26AtTheStartOfALaterBufferEndsTheFile) {
  TempDir dir;
  const std::string f = dir.file("late.txt");
  std::string stored(Stream::buffer_size, 'a');
  stored +=
      "\x1A"
      "after";
  veldor_test::write_file(f, stored);
  Stream in;
  ASSERT_EQ(in.open(f.c_str(), "rt"), 0);
  std::string got(Stream::buffer_size + 16, '\0');
  EXPECT_EQ(in.read(got.data(), got.size()), Stream::buffer_size);
  EXPECT_EQ(in.getc(), -1);
}

TEST(StreamRead, CrLfSplitAcrossTheReadBufferIsOneNewline) {
  TempDir dir;
  const std::string f = dir.file("split.txt");
  // The CR is the last byte of the first buffer fill, its LF the first of the next.
  std::string stored;
  while (stored.size() + 200 < Stream::buffer_size) stored += std::string(198, 'q') + "\r\n";
  stored += std::string(Stream::buffer_size - 1 - stored.size(), 'w');
  stored += "\r\nlast\r\n";
  veldor_test::write_file(f, stored);
  std::vector<std::string> lines = read_lines(f, "rt", 100000);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].back(), '\n');
  EXPECT_EQ(lines[lines.size() - 2].find('\r'), std::string::npos);
  EXPECT_EQ(lines.back(), "last\n");
  std::string joined;
  for (const auto& l : lines) joined += l;
  EXPECT_EQ(veldor_test::crlf(joined), stored);
}

TEST(StreamRead, GetsTakesAtMostNMinusOneCharacters) {
  TempDir dir;
  const std::string f = dir.file("long.txt");
  const std::string x254(254, 'x'), y253(253, 'y'), z600(600, 'z');
  struct Case {
    std::string line;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {std::string(253, 'a') + "\n", {std::string(253, 'a') + "\n"}},
      {x254 + "\n", {x254, "\n"}},  // 254 characters, then the newline alone
      {y253 + "yy\n", {y253 + "y", "y\n"}},
      {z600 + "\n", {std::string(254, 'z'), std::string(254, 'z'), std::string(92, 'z') + "\n"}},
  };
  for (const auto& c : cases) {
    veldor_test::write_file(f, veldor_test::crlf(c.line));
    EXPECT_EQ(read_lines(f, "rt"), c.pieces) << c.line.size();
    veldor_test::write_file(f, c.line);
    EXPECT_EQ(read_lines(f, "rb"), c.pieces) << c.line.size();
  }
  // Small limits: n - 1 characters, and n of 1 reads nothing.
  veldor_test::write_file(f, "abcdef\r\n");
  EXPECT_EQ(read_lines(f, "rt", 4), (std::vector<std::string>{"abc", "def", "\n"}));
  Stream in;
  ASSERT_EQ(in.open(f.c_str(), "rt"), 0);
  char buf[4] = "zz";
  EXPECT_EQ(in.read_line(buf, 1), nullptr);
}

TEST(StreamPosition, TellCountsStoredBytes) {
  TempDir dir;
  const std::string f = dir.file("pos.txt");
  Stream out;
  ASSERT_EQ(out.open(f.c_str(), "wt"), 0);
  EXPECT_EQ(out.tell(), 0);
  out.puts("ab\n");
  EXPECT_EQ(out.tell(), 4);
  out.puts("\n\nc");
  EXPECT_EQ(out.tell(), 9);
  ASSERT_EQ(out.close(), 0);

  Stream in;
  ASSERT_EQ(in.open(f.c_str(), "rt"), 0);
  char buf[veldor::line_buffer_size];
  ASSERT_NE(in.read_line(buf, veldor::line_read_limit), nullptr);
  EXPECT_STREQ(buf, "ab\n");
  EXPECT_EQ(in.tell(), 4);
  EXPECT_EQ(in.getc(), '\n');
  EXPECT_EQ(in.tell(), 6);
  EXPECT_EQ(in.read(buf, 10), 2u);
  EXPECT_EQ(in.tell(), 9);
  EXPECT_EQ(in.getc(), -1);
  EXPECT_TRUE(in.eof());
}

TEST(StreamPosition, SeekRereadsFromTheStoredOffset) {
  TempDir dir;
  const std::string f = dir.file("seek.txt");
  veldor_test::write_file(f, "first\r\nsecond\r\nthird\r\n");
  Stream in;
  ASSERT_EQ(in.open(f.c_str(), "rt"), 0);
  char buf[veldor::line_buffer_size];
  while (in.read_line(buf, veldor::line_read_limit)) {
  }
  EXPECT_TRUE(in.eof());
  ASSERT_EQ(in.seek(7, SEEK_SET), 0);
  EXPECT_FALSE(in.eof());
  EXPECT_EQ(in.tell(), 7);
  ASSERT_NE(in.read_line(buf, veldor::line_read_limit), nullptr);
  EXPECT_STREQ(buf, "second\n");
  ASSERT_EQ(in.seek(-7, SEEK_END), 0);
  EXPECT_EQ(in.tell(), 15);
  ASSERT_NE(in.read_line(buf, veldor::line_read_limit), nullptr);
  EXPECT_STREQ(buf, "third\n");
  ASSERT_EQ(in.seek(0, SEEK_SET), 0);
  ASSERT_EQ(in.seek(2, SEEK_CUR), 0);
  EXPECT_EQ(in.getc(), 'r');
  EXPECT_EQ(in.seek(-100, SEEK_SET), -1);
}

TEST(StreamPosition, SeekWhileWritingFlushesFirst) {
  TempDir dir;
  const std::string f = dir.file("w.bin");
  Stream out;
  ASSERT_EQ(out.open(f.c_str(), "wb"), 0);
  out.puts("hello world");
  ASSERT_EQ(out.seek(0, SEEK_SET), 0);
  out.puts("J");
  ASSERT_EQ(out.seek(0, SEEK_END), 0);
  EXPECT_EQ(out.tell(), 11);
  ASSERT_EQ(out.close(), 0);
  EXPECT_EQ(veldor_test::read_file(f), "Jello world");
}

// An exclusive create never takes a name that is there, not even a dangling link; an
// open that must not follow a link refuses one and leaves its target alone.
TEST(StreamCreate, ExclusiveAndNoFollowLeaveWhatIsThereAlone) {
  TempDir dir;
  dir.write("there", "old");
  // The links where the system makes them (Wine makes none).
  const bool links = veldor_test::make_symlink("there", dir.file("link")) &&
                     veldor_test::make_symlink("absent", dir.file("dangling"));
  Stream out;
  for (const char* name : {"there", "link", "dangling"}) {
    if (!links && std::string(name) != "there") continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(out.open(dir.file(name).c_str(), "wb", Stream::create_new), -1);
    EXPECT_TRUE(out.name_taken());
    EXPECT_FALSE(out.is_open());
  }
  if (links) {
    EXPECT_EQ(out.open(dir.file("link").c_str(), "wb", Stream::no_follow), -1);
    EXPECT_TRUE(out.name_is_link());
  }
  EXPECT_EQ(dir.read("there"), "old");
  EXPECT_FALSE(dir.exists("absent"));
  // A free name is created; without no_follow a link is written through.
  EXPECT_EQ(write_through(dir.file("new"), "wb", "new"), "new");
  ASSERT_EQ(out.open(dir.file("fresh").c_str(), "wb", Stream::create_new | Stream::no_follow), 0);
  EXPECT_EQ(out.close(), 0);
  EXPECT_TRUE(dir.exists("fresh"));
  if (!links) GTEST_SKIP() << "this system makes no symbolic links: only the plain names tried";
  EXPECT_EQ(write_through(dir.file("link"), "wb", "through"), "through");
  EXPECT_EQ(dir.read("there"), "through");
}

TEST(StreamErrors, OpenOfAMissingFileFails) {
  TempDir dir;
  Stream in;
  EXPECT_EQ(in.open(dir.file("absent").c_str(), "rt"), -1);
  EXPECT_EQ(in.error_number(), ENOENT);
  EXPECT_FALSE(in.is_open());
  char buf[8];
  EXPECT_EQ(in.read_line(buf, sizeof buf), nullptr);
  EXPECT_EQ(in.getc(), -1);
  EXPECT_EQ(in.open(dir.file("nodir/x").c_str(), "wt"), -1);
  EXPECT_EQ(in.open(dir.file("x").c_str(), "a"), -1);  // not a mode the program uses
}

TEST(StreamErrors, AFullDeviceIsReportedAtCloseOrWrite) {
  {
    // A small write sits in the buffer; the close that flushes it must fail.
    Stream out;
    ASSERT_EQ(out.open("/dev/full", "wt"), 0);
    EXPECT_EQ(out.puts("some text\n"), 10u);
    EXPECT_EQ(out.close(), -1);
    EXPECT_EQ(out.error_number(), ENOSPC);
  }
  {
    // More than a buffer's worth: the write itself comes back short.
    Stream out;
    ASSERT_EQ(out.open("/dev/full", "wb"), 0);
    std::string big(Stream::buffer_size * 2 + 5, 'b');
    EXPECT_LT(out.write(big.data(), big.size()), big.size());
    EXPECT_TRUE(out.error());
    EXPECT_EQ(out.write("x", 1), 0u);
    EXPECT_EQ(out.printf("%d", 5), -1);
    EXPECT_EQ(out.close(), -1);
  }
}

TEST(StreamErrors, CloseResult) {
  TempDir dir;
  const std::string f = dir.file("c.txt");
  Stream s;
  EXPECT_EQ(s.close(), 0);  // nothing open
  ASSERT_EQ(s.open(f.c_str(), "wt"), 0);
  EXPECT_TRUE(s.is_regular());
  s.puts("x\n");
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(s.close(), 0);  // twice is harmless
  EXPECT_EQ(veldor_test::read_file(f), "x\r\n");
  ASSERT_EQ(s.open(f.c_str(), "rt"), 0);
  EXPECT_EQ(s.close(), 0);
  ASSERT_EQ(s.open(dir.path().c_str(), "rb"), 0);
  EXPECT_FALSE(s.is_regular());
  EXPECT_EQ(s.close(), 0);
}

// The writer thread (write_behind): the same bytes and the same failures as the stream
// without it. The operations mix every way of writing, in sizes that cross the thread's
// buffers many times; at every seventh the program prints a message, which the thread's
// queue prints in its turn, so what is shown is where the two streams must agree.
std::string shown;  // what the writer thread's queue printed, in order

void show(const char* text, size_t n) { shown.append(text, n); }

struct BehindRun {
  std::string shown;  // the messages of every seventh operation that showed
  int close_result = 0;
  bool text_lost = false;
  std::string bytes;
};

BehindRun write_mixed(const std::string& path, bool behind) {
  BehindRun run;
  shown.clear();
  Stream out;
  EXPECT_EQ(out.open(path.c_str(), "wt"), 0);
  if (behind) {
    EXPECT_TRUE(out.write_behind(show));
  }
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const std::string text = "a line of text\nand another\n\n";
  bool reported = false;
  for (int op = 0; op < 700; ++op) {
    switch (next(4)) {
      case 0:
        out.printf("line %d of the run\n", op);
        break;
      case 1:
        for (uint32_t k = next(400); k > 0; --k) out.write(text.data(), text.size());
        break;
      case 2: {
        const size_t n = 1 + next(Stream::buffer_size);
        if (unsigned char* p = out.reserve(n)) {
          std::memset(p, 'a' + op % 26, n);
          out.commit(n);
        }
        break;
      }
      default:
        out.puts("x");
    }
    // The program reports a failure once it knows of it, and stops its messages there.
    if (op % 7 == 0 && !reported) {
      reported = out.error();
      const std::string message = reported ? "failed\n" : "op " + std::to_string(op) + "\n";
      if (!queue_console_text(message.data(), message.size())) show(message.data(), message.size());
    }
  }
  run.close_result = out.close();
  run.text_lost = out.text_lost();
  // A failure the close found is reported, also one behind which messages were dropped.
  if (run.close_result != 0 && (!reported || run.text_lost)) show("failed\n", 7);
  run.shown = shown;
  run.bytes = veldor_test::read_file(path);
  return run;
}

TEST(StreamWriteBehind, SameBytesAsWithoutTheThread) {
  TempDir dir;
  const BehindRun plain = write_mixed(dir.file("plain.txt"), false);
  const BehindRun behind = write_mixed(dir.file("behind.txt"), true);
  EXPECT_GT(plain.bytes.size(), 8u * 1024 * 1024);
  EXPECT_EQ(plain.close_result, 0);
  EXPECT_EQ(behind.close_result, 0);
  EXPECT_TRUE(plain.bytes == behind.bytes);
  EXPECT_EQ(plain.shown, behind.shown);
}

TEST(StreamWriteBehind, OnlyForRegularFilesOpenForWriting) {
  TempDir dir;
  Stream s;
  ASSERT_EQ(s.open("/dev/null", "wb"), 0);
  EXPECT_FALSE(s.write_behind());
  dir.write("in.txt", "text\n");
  ASSERT_EQ(s.open(dir.file("in.txt").c_str(), "rt"), 0);
  EXPECT_FALSE(s.write_behind(show));
  EXPECT_FALSE(queue_console_text("x", 1));  // nothing takes the console's text
}

// A file-size limit makes every write past it fail (EFBIG, its signal ignored): the
// stream with the thread shows the same messages as the one without before its failure,
// and the failure in place of the rest, with the same bytes left in the file.
TEST(StreamWriteBehind, AFailedWriteShowsWhereItWouldWithoutTheThread) {
  TempDir dir;
  for (const uint64_t limit : {100, 262144, 1000000, 1048576, 1310720, 2500000, 6000000}) {
    BehindRun plain, behind;
    if (!veldor_test::with_file_size_limit(limit, [&] {
          plain = write_mixed(dir.file("plain.txt"), false);
          behind = write_mixed(dir.file("behind.txt"), true);
        }))
      GTEST_SKIP() << "this system sets no file-size limit";
    EXPECT_EQ(plain.shown, behind.shown) << "limit " << limit;
    EXPECT_EQ(plain.close_result, -1);
    EXPECT_EQ(behind.close_result, -1);
    EXPECT_EQ(plain.bytes.size(), limit);
    EXPECT_TRUE(plain.bytes == behind.bytes) << "limit " << limit;
  }
}

}  // namespace
