// Faults and hostile input: full disks, unsafe or oversized names, files that are not
// what they claim, damaged section files. Whatever happens, the program must end by
// itself with status 0 or 1, say why on standard output, leave standard error empty and
// create no file beyond the one its rules allow.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "assertions.h"
#include "expected.h"
#include "process.h"
#include "tempdir.h"

namespace fs = std::filesystem;
using namespace veldor_test;

namespace {

using Names = std::set<std::string>;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Data lines in the uuencode table (45 bytes a line, zero pad bytes), LF line ends,
// followed by the zero-count line and the end line.
std::string uu_body(const std::string& data) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += 45) out += data_line(data.substr(at, 45)) + "\n";
  return out + "`\nend\n";
}

// A minimal section file: the begin line for `name`, then the data.
std::string section(const std::string& name, const std::string& data) {
  return "begin 644 " + name + "\n" + uu_body(data);
}

// The program run as an unprivileged user, so that file permissions are enforced also
// when the tests run as root. The directory must be open to that user.
RunResult run_unprivileged(const std::vector<std::string>& args, const std::string& cwd) {
  if (geteuid() != 0) return run_veldor(args, cwd);
  std::vector<std::string> full = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                   veldor_path()};
  full.insert(full.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = cwd;
  return run("/usr/bin/setpriv", full, options);
}

// Paths longer than the system takes whole (4096 with the temporary directory in front)
// are walked one directory at a time from the temporary directory.
class DeepTree {
 public:
  // A path of exactly `length` characters below `dir`, of directory names short enough
  // for Linux (255 a component) and ending in `leaf`; the directories are created.
  DeepTree(const std::string& dir, size_t length, const std::string& leaf) : dir_(dir) {
    while (rel_.size() + leaf.size() < length) {
      const size_t room = length - leaf.size() - rel_.size();
      size_t take = std::min<size_t>(101, room);  // a component and its slash
      if (room - take == 1) take -= 1;            // "/" alone is no component
      dirs_.push_back(std::string(take - 1, 'd'));
      rel_ += dirs_.back() + "/";
    }
    rel_ += leaf;
    int fd = open(dir.c_str(), O_DIRECTORY | O_RDONLY);
    for (const auto& d : dirs_) {
      mkdirat(fd, d.c_str(), 0755);
      int sub = openat(fd, d.c_str(), O_DIRECTORY | O_RDONLY);
      close(fd);
      fd = sub;
    }
    close(fd);
  }
  ~DeepTree() { remove_below(open(dir_.c_str(), O_DIRECTORY | O_RDONLY), dirs_.front()); }

  // The path relative to the directory.
  const std::string& path() const { return rel_; }
  const std::string& top() const { return dirs_.front(); }
  // The deepest directory's entries, and files in it.
  Names leaf_entries() const {
    Names names;
    DIR* d = fdopendir(leaf_dir());
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    }
    closedir(d);
    return names;
  }
  void write(const std::string& name, const std::string& bytes) const {
    int dfd = leaf_dir();
    int fd = openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    close(dfd);
  }
  std::string read(const std::string& name) const {
    int dfd = leaf_dir();
    int fd = openat(dfd, name.c_str(), O_RDONLY);
    close(dfd);
    EXPECT_GE(fd, 0) << "no " << name << " in the deep directory";
    std::string bytes;
    char buf[65536];
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buf, sizeof buf)) > 0;)
      bytes.append(buf, static_cast<size_t>(got));
    if (fd >= 0) close(fd);
    return bytes;
  }

 private:
  int leaf_dir() const {
    int fd = open(dir_.c_str(), O_DIRECTORY | O_RDONLY);
    for (const auto& d : dirs_) {
      int sub = openat(fd, d.c_str(), O_DIRECTORY | O_RDONLY);
      close(fd);
      fd = sub;
    }
    return fd;
  }
  // Removes `name` below the open directory `fd` with everything in it; closes fd.
  static void remove_below(int fd, const std::string& name) {
    int sub = openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW);
    if (sub >= 0) {
      std::vector<std::string> names;
      DIR* d = fdopendir(dup(sub));
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.push_back(e->d_name);
      }
      closedir(d);
      for (const auto& n : names) remove_below(dup(sub), n);
      close(sub);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(fd, name.c_str(), 0);
    }
    close(fd);
  }

  std::string dir_, rel_;
  std::vector<std::string> dirs_;
};

const std::string data_bytes = random_bytes(3000, 7);

// ---------------------------------------------------------------------------------------
// Write failures: the output is a link to /dev/full (with -O, as the link exists).

TEST(HostileWriteFailure, EncoderReportsAFullDiskAndGoesOnWithTheNextCommand) {
  for (size_t size : {size_t{5000}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    TempDir dir;
    dir.write("d.bin", random_bytes(size, 1));
    dir.write("e.bin", "second");
    fs::create_symlink("/dev/full", dir.file("d.uue"));
    RunResult r = run_veldor({"-O", "-Ed.bin", "-Ee.bin"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    const std::string message = "\a\aError writing to output file d.uue\n";
    EXPECT_TRUE(contains(r.out, message)) << r.out;
    EXPECT_EQ(r.out.find(message), r.out.rfind(message)) << "reported more than once";
    EXPECT_TRUE(fs::is_symlink(dir.file("d.uue")));
    EXPECT_TRUE(contains(dir.read("e.uue"), "begin 644 e.bin\r\n"));
    EXPECT_EQ(entries(dir.path()), (Names{"d.bin", "d.uue", "e.bin", "e.uue"}));
  }
}

TEST(HostileWriteFailure, EncoderWritesNoFurtherSectionAfterAFailedOne) {
  TempDir dir;
  dir.write("d.bin", random_bytes(100000, 2));
  fs::create_symlink("/dev/full", dir.file("d.1"));
  RunResult r = run_veldor({"-O", "-M", "-Ed.bin"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "\a\aError writing to output file d.1\n")) << r.out;
  EXPECT_EQ(entries(dir.path()), (Names{"d.bin", "d.1"}));
}

// A begin line's name never goes through a link: the decoder meets the full device
// through a name the user types at the menu (overwrite on, decode, the names, leave).
TEST(HostileWriteFailure, DecoderReportsAFullDisk) {
  for (size_t size : {size_t{5000}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    TempDir dir;
    dir.write("s.uue", section("out.bin", random_bytes(size, 3)));
    fs::create_symlink("/dev/full", dir.file("out.bin"));
    RunResult r = run_veldor({}, dir.path(), "ods.uue\nout.bin\n0");
    EXPECT_TRUE(ended_with(r, 0));
    EXPECT_TRUE(contains(r.out, "Error writing to output file out.bin\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "\aError writing")) << "the decoder's message has no bell";
    EXPECT_TRUE(fs::is_symlink(dir.file("out.bin")));
    EXPECT_EQ(entries(dir.path()), (Names{"out.bin", "s.uue"}));
  }
}

TEST(HostileWriteFailure, DecoderReportsAFullDiskWhileMerging) {
  TempDir dir;
  dir.write("d.bin", random_bytes(60000, 4));
  ASSERT_TRUE(ended_with(run_veldor({"-M", "-Ed.bin"}, dir.path()), 0));
  fs::remove(dir.file("d.bin"));
  fs::create_symlink("/dev/full", dir.file("d.bin"));
  RunResult r = run_veldor({}, dir.path(), "omdd\nd.bin\n0");
  EXPECT_TRUE(ended_with(r, 0));
  EXPECT_TRUE(contains(r.out, "Error writing to output file d.bin\n")) << r.out;
  EXPECT_EQ(entries(dir.path()), (Names{"d.1", "d.2", "d.3", "d.bin"}));
}

TEST(HostileWriteFailure, ALinkToTheFullDeviceIsAnExistingFileWithoutOverwrite) {
  TempDir dir;
  dir.write("d.bin", "abc");
  fs::create_symlink("/dev/full", dir.file("d.uue"));
  RunResult r = run_veldor({"-Ed.bin"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "\n  File d.uue already exists.  ")) << r.out;
  EXPECT_FALSE(contains(r.out, "Error writing")) << r.out;
}

// ---------------------------------------------------------------------------------------
// Names from a begin line stay in the current directory.

TEST(HostileBeginLineName, OnlyTheLastComponentIsUsed) {
  TempDir root;
  const std::string cwd = root.file("p/q");
  fs::create_directories(cwd);
  fs::create_directories(root.file("abs"));
  fs::create_directories(cwd + "/a/b");
  struct Case {
    std::string begin_name;
    std::string written;  // "" when the name is refused
  } cases[] = {
      {"../../x", "x"}, {root.file("abs/path"), "path"},
      {"a/b/c", "c"},   {"..\\..\\w", "w"},
      {"/", ""},        {".", ""},
      {"..", ""},       {"a/b/.", ""},
      {"../..", ""},    {"sub/", ""},
  };
  const std::string data = random_bytes(100, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.begin_name);
    write_file(cwd + "/s.uue", section(c.begin_name, data));
    RunResult r = run_veldor({"-Ds.uue"}, cwd);
    Names expected = {"a", "s.uue"};
    if (c.written.empty()) {
      EXPECT_TRUE(ended_with(r, 1));
      EXPECT_TRUE(contains(r.out, "Invalid file name in begin line!\n")) << r.out;
    } else {
      EXPECT_TRUE(ended_with(r, 0));
      EXPECT_TRUE(contains(r.out, "uudecoded output file will be named " + c.written + "\n"))
          << r.out;
      EXPECT_EQ(read_file(cwd + "/" + c.written), data);
      expected.insert(c.written);
    }
    EXPECT_EQ(entries(cwd), expected);
    EXPECT_EQ(entries(root.path()), (Names{"abs", "p"}));
    EXPECT_EQ(entries(root.file("p")), Names{"q"});
    EXPECT_TRUE(entries(root.file("abs")).empty());
    EXPECT_TRUE(entries(cwd + "/a/b").empty());
    if (!c.written.empty()) fs::remove(cwd + "/" + c.written);
  }
}

// A begin line's name that is a symbolic link is refused whatever the link points to,
// before any question and also with -O: a section file from a stranger never writes
// outside the current directory.
TEST(HostileBeginLineName, ALinkIsNeverFollowed) {
  struct Case {
    std::string what, target;
  } cases[] = {
      {"to a file outside", "../outside/target"},
      {"dangling", "../outside/new"},
      {"to a directory outside", "../outside"},
      {"to a file beside it", "other.bin"},
  };
  for (const auto& c : cases) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(c.what + (replace ? ", with -O" : ""));
      TempDir root;
      const std::string cwd = root.file("work");
      fs::create_directories(cwd);
      fs::create_directories(root.file("outside"));
      write_file(root.file("outside/target"), "outside\n");
      write_file(cwd + "/other.bin", "other\n");
      write_file(cwd + "/s.uue", section("out.bin", random_bytes(100, 7)));
      fs::create_symlink(c.target, cwd + "/out.bin");
      std::vector<std::string> args = {"-Ds.uue"};
      if (replace) args.insert(args.begin(), "-O");
      RunResult r = run_veldor(args, cwd);
      EXPECT_TRUE(ended_with(r, 1));
      EXPECT_TRUE(contains(r.out,
                           "    uudecoded output file will be named out.bin\n"
                           "Output file out.bin is a symbolic link!\n"))
          << r.out;
      EXPECT_FALSE(contains(r.out, "already exists")) << r.out;
      EXPECT_EQ(read_file(root.file("outside/target")), "outside\n");
      EXPECT_EQ(read_file(cwd + "/other.bin"), "other\n");
      EXPECT_EQ(entries(root.file("outside")), Names{"target"});
      EXPECT_TRUE(fs::is_symlink(cwd + "/out.bin"));
    }
  }
}

// Names the user gives are the user's choice: links in them are followed.
TEST(HostileBeginLineName, LinksInNamesTheUserGivesAreFollowed) {
  TempDir dir;
  fs::create_directories(dir.file("sub"));
  const std::string data = random_bytes(1000, 8);
  dir.write("d.bin", data);
  // The encoder's output, named from the input given on the command line.
  ASSERT_TRUE(succeeded(run_veldor({"-Ed.bin"}, dir.path())));
  fs::rename(dir.file("d.uue"), dir.file("s.uue"));
  write_file(dir.file("sub/t.uue"), "old\n");
  fs::create_symlink("sub/t.uue", dir.file("d.uue"));
  ASSERT_TRUE(succeeded(run_veldor({"-O", "-Ed.bin"}, dir.path())));
  EXPECT_EQ(read_file(dir.file("sub/t.uue")), dir.read("s.uue"));
  // The decoder's output, typed at the menu over a begin line that names d.bin: decode
  // s.uue into lnk, yes to the overwrite question, leave.
  write_file(dir.file("sub/t.bin"), "old\n");
  fs::create_symlink("sub/t.bin", dir.file("lnk"));
  RunResult r = run_veldor({}, dir.path(), "ds.uue\nlnk\ny\n0");
  EXPECT_TRUE(ended_with(r, 0));
  EXPECT_TRUE(contains(r.out, "\n  File lnk already exists.  Overwrite? (N/y) ")) << r.out;
  EXPECT_TRUE(same_bytes(read_file(dir.file("sub/t.bin")), data));
  EXPECT_TRUE(fs::is_symlink(dir.file("lnk")));
}

// A control character in the name that is used (after its directory part is dropped)
// could drive the terminal the name is printed on: the name is refused before it is
// printed anywhere. Bytes from 128 up (UTF-8 names) are names like any other.
TEST(HostileBeginLineName, ControlCharactersAreRefusedBeforeTheNameIsPrinted) {
  struct Case {
    std::string begin_name;
    std::string written;  // "" when the name is refused
  } cases[] = {
      {"a\x1b]0;title\x07"
       "b",
       ""},
      {"\x1b[2Jclear", ""},
      {"bell\x07", ""},
      {"del\x7f", ""},
      {"x\x01y", ""},
      {"x\x1fy", ""},
      {"dir/\x1b[31mred", ""},
      // Refused as such before its length counts.
      {std::string(300, 'n') + "\x1b", ""},
      // Only the name that is used counts.
      {"a\x1b/b", "b"},
      // The text layer drops every CR as it reads, so none ever reaches a name.
      {"c\rr", "cr"},
      {"donn\xc3\xa9"
       "es-\xe2\x82\xac.bin",
       "donn\xc3\xa9"
       "es-\xe2\x82\xac.bin"},
  };
  const std::string data = random_bytes(100, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    TempDir dir;
    dir.write("s.uue", section(c.begin_name, data));
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    for (const char control : {'\x1b', '\x07', '\x7f', '\x01', '\x1f', '\r'}) {
      EXPECT_FALSE(contains(r.out, std::string(1, control))) << static_cast<int>(control);
    }
    if (c.written.empty()) {
      EXPECT_TRUE(ended_with(r, 1));
      EXPECT_TRUE(contains(r.out, "Invalid file name in begin line!\n")) << r.out;
      EXPECT_FALSE(contains(r.out, "will be named")) << r.out;
      EXPECT_EQ(entries(dir.path()), Names{"s.uue"});
    } else {
      EXPECT_TRUE(ended_with(r, 0));
      EXPECT_TRUE(contains(r.out, "uudecoded output file will be named " + c.written + "\n"))
          << r.out;
      EXPECT_EQ(dir.read(c.written), data);
    }
  }
}

// ---------------------------------------------------------------------------------------
// An output that is one of the inputs is never written, not even with -O.

TEST(HostileOutputIsInput, EncoderRefusesToWriteOverItsInput) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input, refused;
    void (*prepare)(const TempDir&);
    Names after;
  } cases[] = {
      {"input named like its output", {"-O", "-Ex.uue"}, "x.uue", "x.uue", nullptr, {"x.uue"}},
      {"hard link",
       {"-O", "-Ed.bin"},
       "d.bin",
       "d.uue",
       [](const TempDir& d) { fs::create_hard_link(d.file("d.bin"), d.file("d.uue")); },
       {"d.bin", "d.uue"}},
      {"symbolic link",
       {"-O", "-Ed.bin"},
       "d.bin",
       "d.uue",
       [](const TempDir& d) { fs::create_symlink("d.bin", d.file("d.uue")); },
       {"d.bin", "d.uue"}},
      {"a later section", {"-O", "-M", "-S10", "-Ed.2"}, "d.2", "d.2", nullptr, {"d.1", "d.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string data = random_bytes(100, 6);
    dir.write(c.input, data);
    if (c.prepare) c.prepare(dir);
    RunResult r = run_veldor(c.args, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "\nOutput file " + c.refused + " is also an input file!\n"))
        << r.out;
    EXPECT_EQ(dir.read(c.input), data);
    EXPECT_EQ(entries(dir.path()), c.after);
  }
}

TEST(HostileOutputIsInput, DecoderRefusesToWriteOverASectionFile) {
  const std::string data = random_bytes(100, 8);
  {
    SCOPED_TRACE("begin line names the section file");
    TempDir dir;
    const std::string text = section("s.uue", data);
    dir.write("s.uue", text);
    RunResult r = run_veldor({"-O", "-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "\nOutput file s.uue is also an input file!\n")) << r.out;
    EXPECT_EQ(dir.read("s.uue"), text);
    EXPECT_EQ(entries(dir.path()), Names{"s.uue"});
  }
  {
    SCOPED_TRACE("begin line names a hard link to the section file");
    TempDir dir;
    const std::string text = section("t.bin", data);
    dir.write("s.uue", text);
    fs::create_hard_link(dir.file("s.uue"), dir.file("t.bin"));
    RunResult r = run_veldor({"-O", "-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "\nOutput file t.bin is also an input file!\n")) << r.out;
    EXPECT_EQ(dir.read("s.uue"), text);
  }
  {
    SCOPED_TRACE("begin line of a merged run names its second section");
    TempDir dir;
    dir.write("src.bin", random_bytes(60000, 9));
    ASSERT_TRUE(ended_with(run_veldor({"-M", "-Esrc.bin"}, dir.path()), 0));
    std::string first = dir.read("src.1");
    first.replace(first.find("begin 644 src.bin"), 17, "begin 644 src.2");
    dir.write("src.1", first);
    const std::string second = dir.read("src.2");
    RunResult r = run_veldor({"-O", "-M", "-Dsrc"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "\nOutput file src.2 is also an input file!\n")) << r.out;
    EXPECT_EQ(dir.read("src.2"), second);
  }
}

// ---------------------------------------------------------------------------------------
// Files that cannot be read or written, directories.

TEST(HostilePermissions, AnExistingOutputIsRefusedWhateverItsMode) {
  for (mode_t mode : {mode_t{0}, mode_t{0200}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    dir.write("d.bin", data_bytes);
    dir.write("d.uue", "old");
    dir.write("s.uue", section("out.bin", data_bytes));
    dir.write("out.bin", "old");
    chmod(dir.file("d.bin").c_str(), 0644);
    chmod(dir.file("s.uue").c_str(), 0644);
    chmod(dir.file("d.uue").c_str(), mode);
    chmod(dir.file("out.bin").c_str(), mode);

    RunResult r = run_unprivileged({"-Ed.bin"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "\n  File d.uue already exists.  ")) << r.out;
    r = run_unprivileged({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "\n  File out.bin already exists.  ")) << r.out;

    EXPECT_EQ(dir.read("d.uue"), "old");
    EXPECT_EQ(dir.read("out.bin"), "old");
    EXPECT_EQ(entries(dir.path()), (Names{"d.bin", "d.uue", "out.bin", "s.uue"}));
  }
}

TEST(HostilePermissions, AnInputThatCannotBeReadIsReported) {
  for (mode_t mode : {mode_t{0}, mode_t{0200}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    dir.write("d.bin", data_bytes);
    dir.write("s.uue", section("out.bin", data_bytes));
    chmod(dir.file("d.bin").c_str(), mode);
    chmod(dir.file("s.uue").c_str(), mode);

    RunResult r = run_unprivileged({"-Ed.bin"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "Error opening input file d.bin\n")) << r.out;
    r = run_unprivileged({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "Unable to open input file s.uue!\n")) << r.out;
    EXPECT_EQ(entries(dir.path()), (Names{"d.bin", "s.uue"}));
  }
}

TEST(HostilePermissions, AnOutputThatCannotBeOpenedWithOverwriteIsReported) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  dir.write("d.bin", data_bytes);
  dir.write("d.uue", "old");
  chmod(dir.file("d.bin").c_str(), 0644);
  chmod(dir.file("d.uue").c_str(), 0444);
  RunResult r = run_unprivileged({"-O", "-Ed.bin"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "\nError opening output file d.uue")) << r.out;
  EXPECT_EQ(dir.read("d.uue"), "old");
}

TEST(HostileDirectories, ADirectoryIsNoInput) {
  TempDir dir;
  fs::create_directories(dir.file("d.bin"));
  fs::create_directories(dir.file("s.uue"));
  fs::create_directories(dir.file("m.1"));
  RunResult r = run_veldor({"-Ed.bin"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "Error opening input file d.bin\n")) << r.out;
  r = run_veldor({"-Ds"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "Unable to open input file s.uue!\n")) << r.out;
  r = run_veldor({"-M", "-Dm"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "    Unable to open next file (m.1)\n")) << r.out;
  EXPECT_EQ(entries(dir.path()), (Names{"d.bin", "m.1", "s.uue"}));
}

TEST(HostileDirectories, ADirectoryAsOutputExists) {
  TempDir dir;
  dir.write("d.bin", data_bytes);
  dir.write("s.uue", section("out", data_bytes));
  fs::create_directories(dir.file("d.uue"));
  fs::create_directories(dir.file("out"));
  RunResult r = run_veldor({"-Ed.bin", "-Ds.uue"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "\n  File d.uue already exists.  ")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n  File out already exists.  ")) << r.out;
  r = run_veldor({"-O", "-Ed.bin", "-Ds.uue"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "\nError opening output file d.uue")) << r.out;
  EXPECT_TRUE(contains(r.out, "Error opening output file out\n")) << r.out;
  EXPECT_TRUE(entries(dir.file("d.uue")).empty());
  EXPECT_TRUE(entries(dir.file("out")).empty());
  EXPECT_EQ(entries(dir.path()), (Names{"d.bin", "d.uue", "out", "s.uue"}));
}

TEST(HostileNotAFile, DevicesAndPipesAreNoInput) {
  // Nothing writes to the pipe: a program that opens it waits for ever, and the runner
  // ends it after its time bound.
  TempDir dir;
  mkfifo(dir.file("p.bin").c_str(), 0644);
  mkfifo(dir.file("p.uue").c_str(), 0644);
  fs::create_symlink("/dev/zero", dir.file("z.bin"));
  fs::create_symlink("/dev/null", dir.file("n.uue"));
  struct Case {
    std::string arg, message;
  } cases[] = {
      {"-Ep.bin", "Error opening input file p.bin\n"},
      {"-Ez.bin", "Error opening input file z.bin\n"},
      {"-Dp.uue", "Unable to open input file p.uue!\n"},
      {"-Dn.uue", "Unable to open input file n.uue!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    RunOptions options;
    options.cwd = dir.path();
    options.timeout_s = 5;
    RunResult r = run(veldor_path(), {c.arg}, options);
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_EQ(entries(dir.path()), (Names{"n.uue", "p.bin", "p.uue", "z.bin"}));
  }
  // A pipe as the output, replaced with -O: nobody reads it, so it cannot be opened.
  dir.write("q.bin", "abc");
  mkfifo(dir.file("q.uue").c_str(), 0644);
  RunOptions options;
  options.cwd = dir.path();
  options.timeout_s = 5;
  RunResult r = run(veldor_path(), {"-O", "-Eq.bin"}, options);
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "\nError opening output file q.uue")) << r.out;
}

// TABLE.VDR is read only when it is a regular file: anything else fails the command at
// once, as a table file that cannot be opened does.
TEST(HostileNotAFile, ATableFileThatIsNoRegularFileFailsFast) {
  struct Case {
    std::string what;
    void (*make)(const TempDir&);
  } cases[] = {
      {"a link to /dev/zero",
       [](const TempDir& d) { fs::create_symlink("/dev/zero", d.file("TABLE.VDR")); }},
      {"a pipe with a writer that writes nothing",
       [](const TempDir& d) { mkfifo(d.file("TABLE.VDR").c_str(), 0644); }},
      {"a directory", [](const TempDir& d) { fs::create_directories(d.file("TABLE.VDR")); }},
      {"a link to a directory",
       [](const TempDir& d) {
         fs::create_directories(d.file("dir"));
         fs::create_symlink("dir", d.file("TABLE.VDR"));
       }},
      {"a socket",
       [](const TempDir& d) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = d.file("TABLE.VDR");
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::copy(path.begin(), path.end(), address.sun_path);
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         close(s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("d.bin", "abc");
    c.make(dir);
    // The writer: this process holds the pipe open for writing, and never writes.
    const int writer = open(dir.file("TABLE.VDR").c_str(), O_RDWR | O_NONBLOCK);
    RunOptions options;
    options.cwd = dir.path();
    options.timeout_s = 10;
    RunResult r = run(veldor_path(), {"-R", "-Ed.bin"}, options);
    if (writer >= 0) close(writer);
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "Unable to open external table file TABLE.VDR.\n")) << r.out;
  }
}

// ---------------------------------------------------------------------------------------
// Two runs at once that want the same output name, started together many times: one of
// them writes it, the other refuses, never both.

TEST(HostileRace, TwoRunsForOneNameNeverBothWriteIt) {
  constexpr int trials = 40;
  const std::string a = random_bytes(50000, 10), b = random_bytes(50000, 11);
  // The encoder's outputs for x.bin and x.dat, which both make x.uue.
  TempDir ref_a, ref_b;
  ref_a.write("x.bin", a);
  ref_b.write("x.dat", b);
  ASSERT_TRUE(succeeded(run_veldor({"-Ex.bin"}, ref_a.path())));
  ASSERT_TRUE(succeeded(run_veldor({"-Ex.dat"}, ref_b.path())));
  struct Pair {
    std::string first, second;  // the two commands
    std::string output, first_writes, second_writes;
  } pairs[] = {
      {"-Da.uue", "-Db.uue", "out.bin", a, b},
      {"-Ex.bin", "-Ex.dat", "x.uue", ref_a.read("x.uue"), ref_b.read("x.uue")},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.output);
    TempDir dir;
    for (int t = 0; t < trials; ++t) {
      const std::string trial = dir.file(std::to_string(t));
      fs::create_directories(trial);
      write_file(trial + "/a.uue", section("out.bin", a));
      write_file(trial + "/b.uue", section("out.bin", b));
      write_file(trial + "/x.bin", a);
      write_file(trial + "/x.dat", b);
    }
    // In each trial's directory, both at once; their exit statuses go to the file status.
    const std::string script =
        "for t in *; do (cd \"$t\" && { \"$0\" \"$1\" >/dev/null & p=$!; "
        "\"$0\" \"$2\" >/dev/null; s=$?; wait $p; echo \"$? $s\" >status; }); done";
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = run("/bin/sh", {"-c", script, veldor_path(), pair.first, pair.second}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (int t = 0; t < trials; ++t) {
      SCOPED_TRACE(t);
      const std::string trial = dir.file(std::to_string(t));
      const std::string status = read_file(trial + "/status");
      ASSERT_TRUE(status == "0 1\n" || status == "1 0\n") << status;
      EXPECT_TRUE(same_bytes(read_file(trial + "/" + pair.output),
                             status == "0 1\n" ? pair.first_writes : pair.second_writes));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Long names.

TEST(HostileLongNames, APathOf4095CharactersIsHeldWhole) {
  TempDir dir;
  DeepTree tree(dir.path(), 4095, "f.bin");
  ASSERT_EQ(tree.path().size(), 4095u);
  tree.write("f.bin", data_bytes);
  RunResult r = run_veldor({"-E" + tree.path()}, dir.path());
  EXPECT_TRUE(ended_with(r, 0));
  EXPECT_EQ(tree.leaf_entries(), (Names{"f.bin", "f.uue"}));
  // The begin line carries the whole path; the decoded file lands here, as f.bin.
  EXPECT_TRUE(contains(tree.read("f.uue"), "begin 644 " + tree.path() + "\r\n"));
  const std::string output = tree.path().substr(0, 4092) + "uue";
  r = run_veldor({"-D" + output}, dir.path());
  EXPECT_TRUE(ended_with(r, 0));
  EXPECT_EQ(dir.read("f.bin"), data_bytes);
  EXPECT_EQ(entries(dir.path()), (Names{tree.top(), "f.bin"}));
}

TEST(HostileLongNames, LongerNamesAreRefusedNamingTheLimit) {
  TempDir dir;
  DeepTree tree(dir.path(), 4094, "f");  // exists; with ".uue" added it is too long
  tree.write("f", data_bytes);
  const std::string cases[] = {
      "-E" + std::string(4096, 'n'),
      "-D" + std::string(4096, 'n'),
      "-E" + std::string(5000, 'n'),
      "-D" + std::string(5000, 'n'),
      "-E" + tree.path(),
      "-D" + tree.path(),
  };
  for (const auto& arg : cases) {
    SCOPED_TRACE(arg.substr(0, 2) + " with a name of " + std::to_string(arg.size() - 2));
    RunResult r = run_veldor({arg}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "\nFile name too long (the limit is 4095 characters)!\n"))
        << r.out.substr(0, 200) << "..."
        << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 200));
    EXPECT_EQ(entries(dir.path()), Names{tree.top()});
    EXPECT_EQ(tree.leaf_entries(), Names{"f"});
  }
}

TEST(HostileLongNames, BeginLineNamesUpTo255CharactersAreWritten) {
  // The begin line is read in pieces of 254 characters: names that make the line 253,
  // 254 and 255 characters long sit right at the seam.
  const std::string data = random_bytes(100, 10);
  for (size_t length : {size_t{243}, size_t{244}, size_t{245}, size_t{250}, size_t{255},
                        size_t{256}, size_t{300}}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string name = std::string(length - 4, 'n') + ".bin";
    dir.write("s.uue", section(name, data));
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    if (length <= 255) {
      EXPECT_TRUE(ended_with(r, 0));
      EXPECT_EQ(dir.read(name), data);
      EXPECT_EQ(entries(dir.path()), (Names{name, "s.uue"}));
    } else {
      EXPECT_TRUE(ended_with(r, 1));
      EXPECT_TRUE(
          contains(r.out, "File name in begin line too long (the limit is 255 characters)!\n"))
          << r.out;
      EXPECT_EQ(entries(dir.path()), Names{"s.uue"});
    }
  }
}

TEST(HostileLongNames, OnlyTheLastComponentOfABeginLineNameCounts) {
  // The 255-character limit holds for what is left after the directory part is dropped,
  // however long the directory part was.
  const std::string data = random_bytes(100, 18);
  for (size_t dir_length : {size_t{300}, size_t{4000}, size_t{5000}}) {
    SCOPED_TRACE(dir_length);
    TempDir dir;
    dir.write("s.uue", section(std::string(dir_length, 'a') + "/short.bin", data));
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 0));
    EXPECT_TRUE(contains(r.out, "    uudecoded output file will be named short.bin\n")) << r.out;
    EXPECT_EQ(entries(dir.path()), (Names{"s.uue", "short.bin"}));
  }
}

// ---------------------------------------------------------------------------------------
// Begin lines that are not begin lines.

TEST(HostileBeginLine, WithoutAnOctalModeOrANameItIsNoBeginLine) {
  const std::string data = random_bytes(50, 11);
  for (std::string bad : {"begin abc x.bin", "begin 9 x.bin", "begin 644", "begin 644   ",
                          "begin x.bin", "begin  ", "begin -x.bin"}) {
    SCOPED_TRACE(bad);
    TempDir dir;
    dir.write("s.uue", bad + "\n" + uu_body(data));
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "Unable to find begin line!\n")) << r.out;
    EXPECT_EQ(entries(dir.path()), Names{"s.uue"});

    dir.write("s.uue", bad + "\n" + uu_body("junk") + section("good.bin", data));
    r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 0));
    EXPECT_EQ(dir.read("good.bin"), data);
    EXPECT_EQ(entries(dir.path()), (Names{"good.bin", "s.uue"}));
  }
}

// ---------------------------------------------------------------------------------------
// Damaged and odd section files.

TEST(HostileDamagedInput, RandomBytesAsASectionFile) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    TempDir dir;
    const std::string noise = random_bytes(65536, seed);
    dir.write("s.uue", noise);
    dir.write("m.1", noise);
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "Unable to find begin line!\n")) << r.out;
    r = run_veldor({"-M", "-Dm"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_EQ(entries(dir.path()), (Names{"m.1", "s.uue"}));

    // Behind a begin line the noise is taken as data and fails to decode.
    dir.write("s.uue", "begin 644 out.bin\n" + noise);
    dir.write("m.1", "begin 644 out2.bin\n" + noise);
    r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    r = run_veldor({"-M", "-Dm"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_EQ(entries(dir.path()), (Names{"m.1", "out.bin", "out2.bin", "s.uue"}));
  }
}

TEST(HostileDamagedInput, ALineOf100KB) {
  const std::string data = random_bytes(135, 12);
  const std::string body = uu_body(data);
  const std::string huge(100 * 1024, 'x');
  TempDir dir;
  {
    SCOPED_TRACE("before the begin line");
    dir.write("s.uue", huge + "\n" + section("a.bin", data));
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 0));
    EXPECT_EQ(dir.read("a.bin"), data);
  }
  {
    SCOPED_TRACE("the whole file, without a line end");
    dir.write("s.uue", huge);
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "Unable to find begin line!\n"));
  }
  {
    SCOPED_TRACE("behind the first data line");
    // The first 254 characters decode as one line; the pieces behind it are bad data.
    const size_t first_end = body.find('\n');
    std::string text = "begin 644 b.bin\n" + body;
    text.insert(16 + first_end, std::string(100 * 1024, 'a'));
    dir.write("s.uue", text);
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_EQ(dir.read("b.bin"), data.substr(0, 45));
    dir.write("m.1", text);
    r = run_veldor({"-O", "-M", "-Dm"}, dir.path());
    EXPECT_TRUE(ended_normally(r));
  }
  EXPECT_EQ(entries(dir.path()), (Names{"a.bin", "b.bin", "m.1", "s.uue"}));
}

TEST(HostileDamagedInput, LinesAroundTheReadLimit) {
  const std::string data = random_bytes(90, 13);
  struct Case {
    size_t x_count;  // x characters in front of a begin line, on the same line
    bool found;      // only a piece that starts with "begin " is a begin line
  } prefix_cases[] = {{253, false}, {254, true}, {255, false}};
  for (const auto& c : prefix_cases) {
    SCOPED_TRACE("begin line behind " + std::to_string(c.x_count) + " characters");
    TempDir dir;
    dir.write("s.uue", std::string(c.x_count, 'x') + section("h.bin", data));
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, c.found ? 0 : 1));
    if (c.found) {
      EXPECT_EQ(dir.read("h.bin"), data);
    } else {
      EXPECT_TRUE(contains(r.out, "Unable to find begin line!\n")) << r.out;
      EXPECT_EQ(entries(dir.path()), Names{"s.uue"});
    }
  }

  // Data lines padded with blanks to 253, 254 and 255 characters. Merging, the
  // length filter passes the first piece of each and drops the rest. Not merging, every
  // piece is a data line: the newline alone behind 254 characters is bad data, while the
  // piece " \n" behind 255 has the count character blank, zero bytes.
  struct PadCase {
    size_t length;
    int single_status;
  } pad_cases[] = {{253, 0}, {254, 1}, {255, 0}};
  for (const auto& c : pad_cases) {
    SCOPED_TRACE("data lines of " + std::to_string(c.length) + " characters");
    std::string body = uu_body(data), padded;
    for (size_t at = 0; at < body.size();) {
      const size_t nl = body.find('\n', at);
      std::string line = body.substr(at, nl - at);
      if (line.size() == 61) line.resize(c.length, ' ');
      padded += line + "\n";
      at = nl + 1;
    }
    TempDir dir;
    dir.write("s.uue", "begin 644 one.bin\n" + padded);
    dir.write("m.1", "begin 644 merged.bin\n" + padded);
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, c.single_status));
    EXPECT_EQ(dir.read("one.bin"), c.single_status == 0 ? data : data.substr(0, 45));
    r = run_veldor({"-M", "-Dm"}, dir.path());
    EXPECT_TRUE(ended_with(r, 0));
    EXPECT_EQ(dir.read("merged.bin"), data);
    EXPECT_EQ(entries(dir.path()), (Names{"m.1", "merged.bin", "one.bin", "s.uue"}));
  }
}

TEST(HostileDamagedInput, NulBytes) {
  const std::string data = random_bytes(135, 14);
  std::string body = uu_body(data);
  body[62 + 20] = '\0';  // inside the second data line
  TempDir dir;
  dir.write("s.uue", "begin 644 one.bin\n" + body);
  dir.write("m.1", "begin 644 merged.bin\n" + body);
  RunResult r = run_veldor({"-Ds.uue"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "\nFile corrupted!  Bad data on line 3: ")) << r.out;
  EXPECT_EQ(dir.read("one.bin"), data.substr(0, 45));
  // Merging, the line is 20 characters long as read and fails the length test.
  r = run_veldor({"-M", "-Dm"}, dir.path());
  EXPECT_TRUE(ended_with(r, 0));
  EXPECT_EQ(dir.read("merged.bin"), data.substr(0, 45) + data.substr(90));

  dir.write("n.uue", std::string("begin 644 ab\0cd\n", 16) + uu_body(data));
  r = run_veldor({"-Dn.uue"}, dir.path());
  EXPECT_TRUE(ended_with(r, 0));
  EXPECT_EQ(dir.read("ab"), data);
  EXPECT_EQ(entries(dir.path()), (Names{"ab", "m.1", "merged.bin", "n.uue", "one.bin", "s.uue"}));
}

TEST(HostileDamagedInput, Byte26EndsASectionFile) {
  const std::string data = random_bytes(135, 15);
  const std::string text = section("z.bin", data);
  TempDir dir;
  {
    SCOPED_TRACE("behind the end line");
    dir.write("s.uue", text + "\x1a" + "garbage\nend\n");
    RunResult r = run_veldor({"-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 0));
    EXPECT_EQ(dir.read("z.bin"), data);
  }
  {
    SCOPED_TRACE("between two data lines");
    std::string cut = text;
    cut.insert(cut.find('\n', cut.find('\n') + 1) + 1, "\x1a");
    dir.write("s.uue", cut);
    RunResult r = run_veldor({"-O", "-Ds.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "'end' line not found!\n")) << r.out;
    EXPECT_EQ(dir.read("z.bin"), data.substr(0, 45));
  }
  {
    SCOPED_TRACE("before the begin line");
    dir.write("t.uue", "\x1a" + text);
    RunResult r = run_veldor({"-Dt.uue"}, dir.path());
    EXPECT_TRUE(ended_with(r, 1));
    EXPECT_TRUE(contains(r.out, "Unable to find begin line!\n")) << r.out;
  }
  {
    SCOPED_TRACE("in the encoder's input, which is binary");
    const std::string awkward = std::string(500, '\x1a') + "\r\n\r\r\n\x1a\n" +
                                random_bytes(500, 16);
    dir.write("raw.bin", awkward);
    ASSERT_TRUE(ended_with(run_veldor({"-Eraw.bin"}, dir.path()), 0));
    fs::rename(dir.file("raw.bin"), dir.file("orig.bin"));
    ASSERT_TRUE(ended_with(run_veldor({"-Draw.uue"}, dir.path()), 0));
    EXPECT_EQ(dir.read("raw.bin"), awkward);
  }
  EXPECT_EQ(entries(dir.path()),
            (Names{"orig.bin", "raw.bin", "raw.uue", "s.uue", "t.uue", "z.bin"}));
}

TEST(HostileDamagedInput, CarriageReturnsAloneAreNoLineEnds) {
  // Every CR is dropped on reading, so the whole file is one line: the begin line's
  // name runs on to the first blank, and nothing follows it.
  TempDir dir;
  dir.write("s.uue", "begin 644 a.bin\r#86)C\r`\rend\r");
  RunResult r = run_veldor({"-Ds.uue"}, dir.path());
  EXPECT_TRUE(ended_with(r, 1));
  EXPECT_TRUE(contains(r.out, "    uudecoded output file will be named a.bin#86)C`end\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Error in file s.uue")) << r.out;
  EXPECT_EQ(entries(dir.path()), (Names{"a.bin#86)C`end", "s.uue"}));
  EXPECT_EQ(dir.read("a.bin#86)C`end"), "");
}

// ---------------------------------------------------------------------------------------
// Mutations of valid section files: bytes flipped, inserted and deleted at random.

TEST(HostileDamagedInput, MutatedSectionFilesNeverCrashOrEscape) {
  TempDir root;
  const std::string work = root.file("w");
  // Valid section files to start from: one section (with a table block), xx, a split run.
  struct Base {
    std::vector<std::string> args;
    std::vector<std::string> files;
    std::vector<std::string> decode;
  };
  const Base bases[] = {
      {{"-T", "-Ein.bin"}, {"in.uue"}, {"-Din.uue"}},
      {{"-X", "-Ein.bin"}, {"in.xxe"}, {"-X", "-Din.xxe"}},
      {{"-M", "-S1500", "-Ein.bin"}, {"in.1", "in.2", "in.3"}, {"-M", "-Din"}},
  };
  std::vector<std::vector<std::string>> base_texts;
  for (const auto& b : bases) {
    TempDir src;
    src.write("in.bin", random_bytes(2500, 17));
    ASSERT_TRUE(ended_with(run_veldor(b.args, src.path()), 0));
    std::vector<std::string> texts;
    for (const auto& f : b.files) texts.push_back(src.read(f));
    base_texts.push_back(texts);
  }

  // Besides single bytes, pieces of text that the reader looks for.
  const std::string tokens[] = {
      "\r\nbegin 644 ",     "\r\nend\r\n",        "\r\ntable\r\n", "/", "../", "\x1a", "\r",
      std::string(1, '\0'), std::string(300, 'M')};
  uint64_t x = 0x2545F4914F6CDD1DULL;
  auto next = [&x](uint64_t bound) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x % bound;
  };
  for (int round = 0; round < 300; ++round) {
    const size_t which = round % 3;
    std::vector<std::string> texts = base_texts[which];
    const int mutations = 1 + static_cast<int>(next(8));
    for (int m = 0; m < mutations; ++m) {
      std::string& t = texts[next(texts.size())];
      const size_t at = next(t.size() + 1);
      const char byte = static_cast<char>(next(256));
      switch (next(4)) {
        case 0:
          if (at < t.size()) t[at] = byte;
          break;
        case 1:
          t.insert(at, 1, byte);
          break;
        case 2:
          if (at < t.size()) t.erase(at, 1);
          break;
        default:
          t.insert(at, tokens[next(std::size(tokens))]);
          break;
      }
    }
    fs::remove_all(work);
    fs::create_directories(work);
    Names inputs;
    for (size_t i = 0; i < texts.size(); ++i) {
      write_file(work + "/" + bases[which].files[i], texts[i]);
      inputs.insert(bases[which].files[i]);
    }
    RunResult r = run_veldor(bases[which].decode, work);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(ended_normally(r));
    ASSERT_EQ(entries(root.path()), Names{"w"});
    Names created;
    for (const auto& name : entries(work)) {
      if (inputs.count(name)) continue;
      created.insert(name);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work + "/" + name))) << name;
    }
    EXPECT_LE(created.size(), 1u) << "more than one output file";
  }
}

}  // namespace
