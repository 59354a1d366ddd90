// Working with the common peer tools: GNU sharutils (uuencode, uudecode) and uudeview
// (uudeview, uuenview). Files go both ways and must come back byte for byte. The peers
// must be installed: a missing peer fails its tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

namespace fs = std::filesystem;
using namespace veldor_test;

namespace {

// The full path of a peer program found on PATH, or "" after a test failure.
std::string peer(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  ADD_FAILURE() << name << " is not installed (apt-get install sharutils uudeview)";
  return "";
}

RunResult run_in(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  options.stdin_null = true;
  options.timeout_s = 120;
  return run(program, args, options);
}

// uudeview, without questions, decoding into `out_dir` (which must exist).
RunResult uudeview(const std::vector<std::string>& files, const std::string& out_dir,
                   const std::string& cwd) {
  std::vector<std::string> args = {"-i", "-q", "-p", out_dir + "/"};
  args.insert(args.end(), files.begin(), files.end());
  RunOptions options;
  options.cwd = cwd;
  options.stdin_null = true;
  options.timeout_s = 120;
  return run(peer("uudeview"), args, options);
}

// The program's encode, or with `crc_line` the same through the test-only front end that
// turns the encoder's checksum line on: the peers stop at the end line, before it.
RunResult run_encoder(bool crc_line, const std::vector<std::string>& args, const std::string& cwd) {
  if (!crc_line) return run_veldor(args, cwd);
  return run_in(VELDOR_CRC_ENCODER, args, cwd);
}

// With `crc_line`, the file holds a checksum line right after its end line.
::testing::AssertionResult has_crc_line(bool crc_line, const std::string& text) {
  const bool has = text.find("\r\nend\r\n       f.bin:  decoded crc32: ") != std::string::npos ||
                   text.find("\r\nend\r\n    data.bin:  decoded crc32: ") != std::string::npos;
  if (has == crc_line) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (crc_line ? "no checksum line" : "a checksum line");
}

// The sizes every direction is tried with: around one 45-byte line, a few KB, 1 MB.
const size_t sizes[] = {0, 1, 44, 45, 46, 3000, 1 << 20};

std::string sample(size_t size) { return random_bytes(size, static_cast<unsigned>(size) + 1); }

// ---------------------------------------------------------------------------------------
// Peer output read by veldor.

TEST(PeersToVeldor, GnuUuencodeWithLfAndCrLfLineEnds) {
  const std::string uuencode = peer("uuencode");
  ASSERT_FALSE(uuencode.empty());
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string data = sample(size);
    dir.write("f.bin", data);
    RunResult enc = run_in(uuencode, {"f.bin", "g.bin"}, dir.path());
    ASSERT_TRUE(succeeded(enc));
    struct Form {
      const char* file;
      std::string text;
      std::vector<std::string> args;
    } forms[] = {
        {"g.uue", enc.out, {"-Dg.uue"}},
        {"c.uue", crlf(enc.out), {"-Dc.uue"}},
        {"g.1", enc.out, {"-M", "-Dg"}},  // a run of one section
    };
    for (const auto& form : forms) {
      SCOPED_TRACE(form.file);
      dir.write(form.file, form.text);
      EXPECT_TRUE(succeeded(run_veldor(form.args, dir.path())));
      EXPECT_TRUE(same_bytes(dir.read("g.bin"), data));
      fs::remove(dir.file("g.bin"));
    }
  }
}

TEST(PeersToVeldor, UuenviewUuencodeAndXxencode) {
  const std::string uuenview = peer("uuenview");
  ASSERT_FALSE(uuenview.empty());
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string data = sample(size);
    dir.write("f.bin", data);
    fs::create_directories(dir.file("out"));
    const std::string out = dir.file("out");

    RunResult enc = run_in(uuenview, {"-u", "f.bin"}, dir.path());
    ASSERT_TRUE(succeeded(enc));
    dir.write("u.uue", enc.out);
    EXPECT_TRUE(succeeded(run_veldor({"-D../u.uue"}, out)));
    EXPECT_TRUE(same_bytes(read_file(out + "/f.bin"), data));
    fs::remove(out + "/f.bin");

    enc = run_in(uuenview, {"-x", "f.bin"}, dir.path());
    ASSERT_TRUE(succeeded(enc));
    dir.write("x.xxe", enc.out);
    EXPECT_TRUE(succeeded(run_veldor({"-X", "-D../x.xxe"}, out)));
    EXPECT_TRUE(same_bytes(read_file(out + "/f.bin"), data));
    fs::remove(out + "/f.bin");
    // Without -X the first count character decides: from 38 bytes on it is a
    // lower-case letter, which no uuencode line starts with, and the decoder switches
    // to the xxencode table by itself. A shorter first line needs -X.
    if (size >= 38) {
      EXPECT_TRUE(succeeded(run_veldor({"-D../x.xxe"}, out)));
      EXPECT_TRUE(same_bytes(read_file(out + "/f.bin"), data));
    }
  }
}

TEST(PeersToVeldor, UuenviewPartsMergeOnceNumberedLikeSections) {
  // uuenview names its parts f.001, f.002, ... and heads each with its own lines; veldor
  // merges NAME.1, NAME.2, ..., so the parts are renamed, nothing else.
  const std::string uuenview = peer("uuenview");
  ASSERT_FALSE(uuenview.empty());
  TempDir dir;
  const std::string data = sample(100000);
  dir.write("f.bin", data);
  ASSERT_TRUE(succeeded(run_in(uuenview, {"-u", "-od", ".", "-500", "f.bin"}, dir.path())));
  fs::create_directories(dir.file("w"));
  int parts = 0;
  for (int i = 1; i < 10; ++i) {
    const std::string part = dir.file("f.00" + std::to_string(i));
    if (!fs::exists(part)) break;
    fs::copy_file(part, dir.file("w/f." + std::to_string(i)));
    ++parts;
  }
  ASSERT_GE(parts, 2);
  EXPECT_TRUE(succeeded(run_veldor({"-M", "-Df"}, dir.file("w"))));
  EXPECT_TRUE(same_bytes(read_file(dir.file("w/f.bin")), data));
}

// The peers' files as a mailbox or a post holds them, with mail headers in front (of
// every part), read as they are without them: none of the program's own frame is there,
// so nothing of the merge's checks applies.
TEST(PeersToVeldor, WithAndWithoutMailHeadersInFront) {
  const std::string uuencode = peer("uuencode");
  const std::string uuenview = peer("uuenview");
  ASSERT_FALSE(uuencode.empty() || uuenview.empty());
  TempDir dir;
  const std::string data = sample(100000);
  dir.write("f.bin", data);
  RunResult gnu = run_in(uuencode, {"f.bin", "f.bin"}, dir.path());
  RunResult uu = run_in(uuenview, {"-u", "f.bin"}, dir.path());
  RunResult xx = run_in(uuenview, {"-x", "f.bin"}, dir.path());
  ASSERT_TRUE(succeeded(gnu) && succeeded(uu) && succeeded(xx));
  ASSERT_TRUE(succeeded(run_in(uuenview, {"-u", "-od", ".", "-500", "f.bin"}, dir.path())));
  std::vector<std::string> parts;
  for (int i = 1; i < 10 && dir.exists("f.00" + std::to_string(i)); ++i)
    parts.push_back(dir.read("f.00" + std::to_string(i)));
  ASSERT_GE(parts.size(), 2u);

  auto mail = [](size_t n) {
    return "From: sender@example.org\nTo: list@example.org\nSubject: f.bin (" + std::to_string(n) +
           ")\nMessage-ID: <" + std::to_string(n) +
           "@example.org>\nMIME-Version: 1.0\n\nHere it comes.\n\n";
  };
  struct Form {
    const char* what;
    std::vector<std::string> files;  // the texts of NAME.1, NAME.2, ... or of one file
    std::vector<std::string> args;
  };
  const Form forms[] = {
      {"GNU uuencode", {gnu.out}, {"-Dg.uue"}},
      {"uuenview, uuencode table", {uu.out}, {"-Dg.uue"}},
      {"uuenview, xxencode table", {xx.out}, {"-Dg.uue"}},
      {"uuenview parts", parts, {"-M", "-Dg"}},
  };
  for (const Form& form : forms) {
    for (bool with_mail : {false, true}) {
      SCOPED_TRACE(std::string(form.what) + (with_mail ? ", mail headers" : ""));
      TempDir w;
      for (size_t i = 0; i < form.files.size(); ++i) {
        const std::string name = form.files.size() == 1 ? "g.uue" : "g." + std::to_string(i + 1);
        w.write(name, (with_mail ? mail(i + 1) : "") + form.files[i]);
      }
      EXPECT_TRUE(succeeded(run_veldor(form.args, w.path())));
      EXPECT_TRUE(same_bytes(w.read("f.bin"), data));
    }
  }
}

// ---------------------------------------------------------------------------------------
// veldor output read by the peers. Its section files have CR LF line ends and header
// lines before the begin line; both peers read past them.

TEST(VeldorToPeers, OneSectionInTheUuencodeTable) {
  const std::string uudecode = peer("uudecode");
  ASSERT_FALSE(uudecode.empty());
  const std::vector<std::string> variants[] = {{}, {"-C1"}, {"-C19"}, {"-T"}};
  for (size_t size : sizes) {
    for (const auto& options : variants) {
      for (bool crc_line : {false, true}) {
        SCOPED_TRACE(std::to_string(size) + (options.empty() ? "" : " " + options[0]) +
                     (crc_line ? ", checksum line" : ""));
        TempDir dir;
        const std::string data = sample(size);
        dir.write("f.bin", data);
        std::vector<std::string> args = options;
        args.push_back("-Ef.bin");
        ASSERT_TRUE(succeeded(run_encoder(crc_line, args, dir.path())));
        EXPECT_TRUE(has_crc_line(crc_line, dir.read("f.uue")));

        // GNU uudecode, once under the begin line's name, once to a name of its own.
        fs::create_directories(dir.file("u"));
        fs::copy_file(dir.file("f.uue"), dir.file("u/f.uue"));
        EXPECT_TRUE(succeeded(run_in(uudecode, {"f.uue"}, dir.file("u"))));
        EXPECT_TRUE(same_bytes(read_file(dir.file("u/f.bin")), data));
        EXPECT_TRUE(succeeded(run_in(uudecode, {"-o", "other.bin", "f.uue"}, dir.path())));
        EXPECT_TRUE(same_bytes(dir.read("other.bin"), data));

        fs::create_directories(dir.file("v"));
        EXPECT_TRUE(succeeded(uudeview({"f.uue"}, dir.file("v"), dir.path())));
        EXPECT_TRUE(same_bytes(read_file(dir.file("v/f.bin")), data));
      }
    }
  }
}

TEST(VeldorToPeers, OneSectionInTheXxencodeTable) {
  // uudeview is the peer that reads xxencode. It guesses the table from the lines, and
  // its guess fails for a last data line of 38 to 44 bytes (count characters a to g):
  // it then writes an empty or wrong file and reports success. It does the same with
  // uuenview's own xxencoded output of such a file, so the 44-byte size is left out.
  for (size_t size : sizes) {
    if (size == 44) continue;
    for (bool crc_line : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (crc_line ? ", checksum line" : ""));
      TempDir dir;
      const std::string data = sample(size);
      dir.write("f.bin", data);
      ASSERT_TRUE(succeeded(run_encoder(crc_line, {"-X", "-Ef.bin"}, dir.path())));
      EXPECT_TRUE(has_crc_line(crc_line, dir.read("f.xxe")));
      fs::create_directories(dir.file("v"));
      EXPECT_TRUE(succeeded(uudeview({"f.xxe"}, dir.file("v"), dir.path())));
      EXPECT_TRUE(same_bytes(read_file(dir.file("v/f.bin")), data));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Split runs.

// The lines between the two cut lines of a section file: what the reader keeps when he
// cuts the encoded part out.
std::string between_cut_lines(const std::string& text) {
  const std::string begin_cut = "BEGIN----------------------Cut Here--------------------------\r\n";
  const std::string end_cut = "END------------------------Cut Here--------------------------\r\n";
  const size_t from = text.find(begin_cut);
  const size_t to = text.rfind(end_cut);
  EXPECT_NE(from, std::string::npos);
  EXPECT_NE(to, std::string::npos);
  return text.substr(from + begin_cut.size(), to - from - begin_cut.size());
}

TEST(SplitRuns, MergeBackWithVeldorAndWithThePeersOnceCutOut) {
  struct Case {
    size_t size;
    std::vector<std::string> options;
  } cases[] = {
      {3000, {"-S500"}},
      {23760, {}},  // ends exactly with a full section: the last holds the trailer only
      {100000, {}},
      {1 << 20, {}},
  };
  const std::string uudecode = peer("uudecode");
  ASSERT_FALSE(uudecode.empty());
  for (const auto& c : cases) {
    for (bool crc_line : {false, true}) {
      SCOPED_TRACE(std::to_string(c.size) + (crc_line ? ", checksum line" : ""));
      TempDir dir;
      const std::string data = sample(c.size);
      dir.write("data.bin", data);
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"-M", "-Edata.bin"});
      ASSERT_TRUE(succeeded(run_encoder(crc_line, args, dir.path())));
      std::vector<std::string> parts;
      std::string body;
      for (int i = 1; dir.exists("data." + std::to_string(i)); ++i) {
        parts.push_back("data." + std::to_string(i));
        body += between_cut_lines(dir.read(parts.back()));
      }
      ASSERT_GE(parts.size(), 2u);
      EXPECT_TRUE(has_crc_line(crc_line, dir.read(parts.back())));

      fs::create_directories(dir.file("w"));
      for (const auto& p : parts) fs::copy_file(dir.file(p), dir.file("w/" + p));
      EXPECT_TRUE(succeeded(run_veldor({"-M", "-Ddata"}, dir.file("w"))));
      EXPECT_TRUE(same_bytes(read_file(dir.file("w/data.bin")), data));

      // Neither peer reads the run as it stands: both take the END cut line that closes
      // every section but the last for a data line ("E" counts 37 bytes) and put 37
      // bytes of it into the output at each seam. The encoded parts, cut out between
      // the cut lines and joined in order, are one ordinary uuencoded file to both.
      dir.write("body.uue", body);
      EXPECT_TRUE(succeeded(run_in(uudecode, {"-o", "u.bin", "body.uue"}, dir.path())));
      EXPECT_TRUE(same_bytes(dir.read("u.bin"), data));
      fs::create_directories(dir.file("v"));
      EXPECT_TRUE(succeeded(uudeview({"body.uue"}, dir.file("v"), dir.path())));
      EXPECT_TRUE(same_bytes(read_file(dir.file("v/data.bin")), data));
    }
  }
}

}  // namespace
