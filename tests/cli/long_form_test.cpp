// The long form of the command line: its usage errors, its messages on standard error, the
// same files as the short form, standard input and output through real pipes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

const std::string try_help = "Try 'veldor --help' for more information.\n";

// A section file without the checksum line that only the long form writes, so that its
// bytes compare with the short form's.
std::string without_checksum_line(const std::string& file) {
  const size_t mark = file.find(":  decoded crc32: ");
  if (mark == std::string::npos) return file;
  const size_t start = file.rfind('\n', mark) + 1;
  return file.substr(0, start) + file.substr(file.find('\n', mark) + 1);
}

// Runs a shell command line in `cwd`, the program's path as $0 (so "$0" is the program).
RunResult shell(const std::string& line, const std::string& cwd,
                const std::vector<std::string>& env = {}) {
  RunOptions options;
  options.cwd = cwd;
  options.stdin_null = true;
  options.timeout_s = 300;
  options.env = env;
  return run("/bin/sh", {"-c", line, veldor_path()}, options);
}

// The fixture of most cases: f.bin (1000 bytes), an existing f.uue of another run, and
// g.uue, the encoding of g.bin.
struct Fixture {
  TempDir dir;
  std::string f = random_bytes(1000, 1);
  Fixture() {
    dir.write("f.bin", f);
    dir.write("g.bin", "abc");
    dir.write("bad.uue", "begin 644 bad\n#86)~\n`\nend\n");
    EXPECT_TRUE(succeeded(run_veldor({"-Eg.bin"}, dir.path())));
  }
};

TEST(LongForm, UsageErrorsExitTwoWithTheirMessageAndRunNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--encode", "--frobnicate", "f.bin"}, "unknown option '--frobnicate'"},
      {{"--encode", "--enc", "f.bin"}, "unknown option '--enc'"},  // no abbreviations
      {{"--encode", "-O", "f.bin"}, "unknown option '-O' (the long form takes long options only)"},
      {{"--encode", "f.bin", "--cells"}, "option '--cells' needs a value"},
      {{"--encode", "--split=yes", "f.bin"}, "option '--split' takes no value"},
      {{"--encode", "--cells=0", "f.bin"}, "invalid number of cells '0' (1 to 19)"},
      {{"--encode", "--cells=20", "f.bin"}, "invalid number of cells '20' (1 to 19)"},
      {{"--encode", "--cells", "7x", "f.bin"}, "invalid number of cells '7x' (1 to 19)"},
      {{"--encode", "--size=0", "f.bin"},
       "invalid size '0' (1 to 2147483647, or with K, M or G: up to 2047M)"},
      {{"--encode", "--size=2G", "f.bin"},
       "invalid size '2G' (1 to 2147483647, or with K, M or G: up to 2047M)"},
      {{"--encode", "--size=2147483648", "f.bin"},
       "invalid size '2147483648' (1 to 2147483647, or with K, M or G: up to 2047M)"},
      {{"--encode", "--size=1MB", "f.bin"},
       "invalid size '1MB' (1 to 2147483647, or with K, M or G: up to 2047M)"},
      {{"--quiet", "f.bin"}, "no command: give --encode or --decode"},
      {{"--encode", "--decode", "f.bin"}, "--encode and --decode do not go together"},
      {{"--decode", "--split", "g.uue"}, "option '--split' belongs to --encode"},
      {{"--decode", "--name=x", "g.uue"}, "option '--name' belongs to --encode"},
      {{"--encode", "--list", "f.bin"}, "option '--list' belongs to --decode"},
      {{"--encode"}, "no file to encode"},
      {{"--decode", "--overwrite"}, "no file to decode"},
      {{"--decode", "-", "-"}, "standard input ('-') given twice"},
      {{"--encode", "--name=x", "f.bin", "g.bin"}, "--name names one file, but 2 are given"},
      {{"--encode", "--name=", "f.bin"}, "option '--name' needs a value that is not empty"},
      {{"--encode", "--name=a/b", "f.bin"},
       "invalid --name 'a/b' (not empty, no '/' or '\\', no control characters, no trailing "
       "blanks)"},
      {{"--encode", "--name=x ", "f.bin"},
       "invalid --name 'x ' (not empty, no '/' or '\\', no control characters, no trailing "
       "blanks)"},
      {{"--encode", "--name=a\tb", "f.bin"},
       "invalid --name 'a\tb' (not empty, no '/' or '\\', no control characters, no trailing "
       "blanks)"},
      {{"--encode", "--output=x", "f.bin", "g.bin"},
       "--output with --encode names one file, but 2 are given"},
      {{"--encode", "--size=1K", "--output=x", "f.bin"}, "--output and --split do not go together"},
      {{"--encode", "-"}, "encoding standard input ('-') needs --name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture fx;
    const Files before = files_in(fx.dir.path());
    RunResult res = run_veldor(c.args, fx.dir.path());
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, "veldor: " + c.message + "\n" + try_help);
    EXPECT_EQ(files_in(fx.dir.path()), before);
  }
}

// Off a terminal a run that succeeds prints nothing; each failure is one line on standard
// error, with the system's reason where a system call failed; every operand is tried.
TEST(LongForm, FailuresAreLinesOnStandardErrorAndEveryOperandIsTried) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> made;  // files the run leaves beside the fixture's
  };
  const Case cases[] = {
      {{"--encode", "f.bin"}, 0, "", {"f.uue"}},
      {{"--encode", "--quiet", "--", "f.bin"}, 0, "", {"f.uue"}},
      {{"--encode", "missing", "f.bin"},
       1,
       "veldor: Error opening input file missing: No such file or directory\n",
       {"f.uue"}},
      {{"--encode", "g.bin"}, 1, "veldor: File g.uue already exists.\n", {}},
      {{"--decode", "g.uue"}, 1, "veldor: File g.bin already exists.\n", {}},
      {{"--decode", "--output=h", "g"},  // opened as given: no .uue added
       1,
       "veldor: Unable to open input file g: No such file or directory\n",
       {}},
      {{"--decode", "f.bin"}, 1, "veldor: no section found\n", {}},
      // A failure met while decoding names the operand and the line.
      {{"--decode", "bad.uue"},
       1,
       "veldor: bad.uue:2: File corrupted!  Bad data on line 2: ~\n",
       {"bad"}},
      {{"--encode", "--name=" + std::string(4096, 'n'), "--output=x", "f.bin"},
       1,
       "veldor: File name too long (the limit is 4095 characters)!\n",
       {}},
      {{"--encode", "--output=nowhere/x", "f.bin"},
       1,
       "veldor: Error opening output file nowhere/x: No such file or directory\n",
       {}},
      {{"--decode", "--output", "h", "g.uue"}, 0, "", {"h"}},
      {{"--decode", "--output=h", "g.uue", "bad.uue"},
       1,
       "veldor: --output names one file, but the operands hold 2\n",
       {}},
      // No output is written over an operand, nor over a file the run has written.
      {{"--encode", "--overwrite", "g.bin", "g.uue"},
       1,
       "veldor: Output file g.uue is also an input file!\n"
       "veldor: Output file g.uue is also an input file!\n",
       {}},
      {{"--encode", "--overwrite", "--name=n", "f.bin"}, 0, "", {"n.uue"}},
      {{"--encode", "--overwrite", "f.bin", "f.bin"},
       1,
       "veldor: Output file f.uue was written earlier in this run!\n",
       {"f.uue"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture fx;
    Files expected = files_in(fx.dir.path());
    RunResult res = run_veldor(c.args, fx.dir.path());
    EXPECT_EQ(res.exit_code, c.status);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, c.err);
    Files after = files_in(fx.dir.path());
    for (const std::string& name : c.made) {
      EXPECT_EQ(after.count(name), 1u) << name;
      expected[name] = after[name];
    }
    EXPECT_EQ(after, expected);
  }
}

// The long form writes what the short form writes with the same settings, and its
// decode reads what the short form's decode reads.
TEST(LongForm, WritesAndReadsWhatTheShortFormDoes) {
  struct Case {
    std::vector<std::string> long_args;
    std::vector<std::string> short_args;
  };
  const Case cases[] = {
      {{"--encode", "f.bin"}, {"-Ef.bin"}},
      // Options among the operands, and the last of a repeated one stands.
      {{"--encode", "--cells=3", "f.bin", "--xx", "--cells", "7"}, {"-X", "-C7", "-Ef.bin"}},
      {{"--encode", "--split", "--size", "500", "f.bin"}, {"-M", "-S500", "-Ef.bin"}},
      {{"--encode", "--size=300", "f.bin"}, {"-M", "-S300", "-Ef.bin"}},  // implies --split
      {{"--encode", "--write-table", "f.bin"}, {"-T", "-Ef.bin"}},
      {{"--encode", "--table", "f.bin"}, {"-R", "-Ef.bin"}},
      {{"--decode", "g.uue"}, {"-Dg.uue"}},
      {{"--decode", "--overwrite", "g.uue"}, {"-O", "-Dg.uue"}},
      {{"--decode", "--xx", "g.uue"}, {"-X", "-Dg.uue"}},  // the xxencode table: it fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.long_args));
    Fixture long_run, short_run;
    for (Fixture* fx : {&long_run, &short_run}) {
      fx->dir.write("TABLE.VDR",
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-");
      std::remove(fx->dir.file("g.bin").c_str());
    }
    const RunResult long_res = run_veldor(c.long_args, long_run.dir.path());
    EXPECT_EQ(long_res.out, "");
    EXPECT_EQ(long_res.exit_code, run_veldor(c.short_args, short_run.dir.path()).exit_code);
    Files long_files = files_in(long_run.dir.path());
    for (auto& [name, bytes] : long_files) bytes = without_checksum_line(bytes);
    EXPECT_EQ(long_files, files_in(short_run.dir.path()));
  }
}

// A read that fails names its reason, for a file and for standard input read in place.
TEST(LongForm, AFailedReadGivesTheSystemsReason) {
  TempDir dir;
  dir.write("f", random_bytes(1000, 2));
  RunOptions options;
  options.cwd = dir.path();
  options.stdin_null = true;
  options.env = shim_environment(VELDOR_READ_FAULT_SHIM);
  options.env.push_back("READ_FAULT_AT=1");
  options.env.push_back("READ_FAULT_FILE=f");
  RunResult res = run(veldor_path(), {"--encode", "f"}, options);
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_EQ(res.err, "veldor: Error reading input file f: Input/output error\n");
  res = run("/bin/sh", {"-c", "exec \"$0\" --encode --name=f - --output=x < f", veldor_path()},
            options);
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_EQ(res.err, "veldor: Error reading input file -: Input/output error\n");
}

// --name stands for the operand in the file and in the output names; --table=FILE reads FILE.
TEST(LongForm, NameAndTableFile) {
  Fixture fx;
  fx.dir.write("n.dat", fx.f);
  fx.dir.write("alphabet", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-");
  ASSERT_TRUE(succeeded(
      run_veldor({"--encode", "--split", "--size=400", "--name=n.dat", "--table=alphabet", "f.bin"},
                 fx.dir.path())));
  Fixture short_form;
  short_form.dir.write("n.dat", fx.f);
  short_form.dir.write("TABLE.VDR", fx.dir.read("alphabet"));
  ASSERT_EQ(run_veldor({"-M", "-S400", "-R", "-En.dat"}, short_form.dir.path()).exit_code, 0);
  for (const auto& [name, bytes] : files_in(short_form.dir.path())) {
    if (name.rfind("n.", 0) != 0 || name == "n.dat") continue;
    SCOPED_TRACE(name);
    EXPECT_TRUE(same_bytes(without_checksum_line(fx.dir.read(name)), bytes));
  }
  RunResult missing = run_veldor({"--encode", "--table=nothing", "--overwrite", "f.bin"},
                                 fx.dir.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "veldor: Unable to open external table file nothing.\n");
}

// Sections of more than 32,767 characters, with the long form alone, merge back as any run.
TEST(LongForm, LargeSectionsMergeBack) {
  TempDir dir;
  const std::string data = random_bytes(300000, 7);
  dir.write("photo.jpg", data);
  ASSERT_TRUE(succeeded(run_veldor({"--encode", "--size=100K", "photo.jpg"}, dir.path())));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"photo.1", "photo.2", "photo.3", "photo.4",
                                                        "photo.5", "photo.jpg"}));
  std::remove(dir.file("photo.jpg").c_str());
  ASSERT_EQ(run_veldor({"-M", "-Dphoto"}, dir.path()).exit_code, 0);
  EXPECT_TRUE(same_bytes(dir.read("photo.jpg"), data));
}

// Standard input from a pipe and standard output into one, byte for byte, for an empty, a
// small and a 100 MiB file; the copy of standard input leaves nothing in TMPDIR.
TEST(LongFormPipes, RoundTripThroughPipesBothWays) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{45}, size_t{100000}, size_t{100} << 20}) {
    SCOPED_TRACE(size);
    TempDir dir;
    dir.write("f", random_bytes(size, 3));
    ASSERT_EQ(::mkdir(dir.file("tmp").c_str(), 0700), 0);
    const RunResult res = shell(
        "cat f | \"$0\" --encode --name=x - --output=- | tee x.uue |"
        " \"$0\" --decode - --output=- | cmp - f && echo same",
        dir.path(), {"TMPDIR=" + dir.file("tmp")});
    EXPECT_EQ(res.out, "same\n");
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_TRUE(entries(dir.file("tmp")).empty());
    // The pipe's section file is the encode of the file itself under the name x.
    if (size <= 100000) {
      dir.write("x", dir.read("f"));
      ASSERT_TRUE(succeeded(run_veldor({"--encode", "--output=y.uue", "x"}, dir.path())));
      EXPECT_TRUE(same_bytes(dir.read("x.uue"), dir.read("y.uue")));
    }
  }
}

TEST(LongFormPipes, StandardInputAndOutputThatAreFilesOrClosed) {
  TempDir dir;
  const std::string data = random_bytes(5000, 5);
  dir.write("f", data);
  struct Case {
    std::string line;
    int status;
    std::string err;
  };
  const Case cases[] = {
      // A redirected file is read in place, and a decode's output appended to one.
      {"\"$0\" --encode --name=f - --output=- < f > a.uue && \"$0\" --decode --output=- a.uue "
       "> b && cmp b f",
       0, ""},
      // D8: standard output is the input itself.
      {"cp f c && \"$0\" --encode --output=- c >> c; s=$?; cmp c f && exit $s", 1,
       "veldor: Output file - is also an input file!\n"},
      {"cp a.uue d && \"$0\" --decode --output=- d >> d; s=$?; cmp d a.uue && exit $s", 1,
       "veldor: Output file - is also an input file!\n"},
      // Closed as the program started: neither /dev/null is read nor written.
      {"\"$0\" --encode --name=x - --output=y.uue <&-", 1,
       "veldor: Error reading input file -: Bad file descriptor\n"},
      {"echo x | TMPDIR=/nonexistent \"$0\" --encode --name=x - --output=y.uue", 1,
       "veldor: Error copying standard input to a temporary file: No such file or directory\n"},
      {"\"$0\" --encode --output=- f >&-", 1,
       "veldor: Error opening output file -: Bad file descriptor\n"},
      {"\"$0\" --encode --output=- f > /dev/full", 1,
       "veldor: Error writing to output file -: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RunResult res = shell(c.line, dir.path());
    EXPECT_EQ(res.exit_code, c.status);
    EXPECT_EQ(res.err, c.err);
  }
}

TEST(LongFormPipes, AClosedPipeOnStandardOutput) {
  TempDir dir;
  dir.write("f", random_bytes(4 << 20, 9));
  // SIGPIPE ignored: a failed write, reported, and the exit status 1.
  RunResult ignored = shell(
      "trap '' PIPE; (\"$0\" --encode --output=- f; echo $? > status) | head -c 1 > /dev/null",
      dir.path());
  EXPECT_EQ(ignored.err, "veldor: Error writing to output file -: Broken pipe\n");
  EXPECT_EQ(dir.read("status"), "1\n");
  // At its default the signal ends the program, as it ends any other.
  RunResult by_signal = shell(
      "(\"$0\" --encode --output=- f; echo $? > status) | head -c 1 > /dev/null", dir.path());
  EXPECT_EQ(by_signal.err, "");
  EXPECT_EQ(dir.read("status"), "141\n");
}

// Names of bytes above 127 (UTF-8) and with blanks, as operands and in begin lines.
TEST(LongForm, Utf8NamesRoundTrip) {
  TempDir dir;
  const std::string data = random_bytes(777, 11);
  dir.write("F\xC3\xB6to\xE2\x82\xAC.jpg", data);
  dir.write("my photo.jpg", data);
  ASSERT_TRUE(succeeded(
      run_veldor({"--encode", "F\xC3\xB6to\xE2\x82\xAC.jpg", "my photo.jpg"}, dir.path())));
  EXPECT_TRUE(contains(dir.read("F\xC3\xB6to\xE2\x82\xAC.uue"),
                       "\r\nbegin 644 F\xC3\xB6to\xE2\x82\xAC.jpg\r\n"));
  EXPECT_TRUE(contains(dir.read("my photo.uue"), "\r\nbegin 644 my photo.jpg\r\n"));
  std::remove(dir.file("F\xC3\xB6to\xE2\x82\xAC.jpg").c_str());
  ASSERT_TRUE(succeeded(run_veldor({"--decode", "F\xC3\xB6to\xE2\x82\xAC.uue"}, dir.path())));
  EXPECT_TRUE(same_bytes(dir.read("F\xC3\xB6to\xE2\x82\xAC.jpg"), data));
  ASSERT_TRUE(succeeded(run_veldor({"--decode", "--output=back", "my photo.uue"}, dir.path())));
  EXPECT_TRUE(same_bytes(dir.read("back"), data));
}

// Standard error a terminal: the other messages and the progress marks as the short
// form prints them, a failure on a line of its own, and a line end before the exit.
TEST(LongFormTerminal, MessagesAndProgressOnlyOnATerminalWithoutQuiet) {
  TempDir dir;
  dir.write("f", random_bytes(100000, 13));
  {
    PtySession pty({"--encode", "f", "missing"}, dir.path());
    EXPECT_EQ(pty.wait_exit(), 1);
    const std::string ruler = "0%" + std::string(46, '.') + "100%\n";
    EXPECT_EQ(pty.text(),
              "\nOpening input file f for encoding...\n" + ruler +
                  "  \nWriting uuencoded file f.uue...  10%  20%  30%  40%  50%  60%  70%  80%  90%"
                  "\nOpening input file missing for encoding...\n"
                  "veldor: Error opening input file missing: No such file or directory\n");
  }
  {
    PtySession pty({"--encode", "--overwrite", "f"}, dir.path());
    EXPECT_EQ(pty.wait_exit(), 0);
    const std::string text = pty.text();
    EXPECT_EQ(text.substr(text.size() - 6), "  90%\n") << text;
  }
  {
    PtySession pty({"--encode", "--overwrite", "--quiet", "f", "missing"}, dir.path());
    EXPECT_EQ(pty.wait_exit(), 1);
    EXPECT_EQ(pty.text(), "veldor: Error opening input file missing: No such file or directory\n");
  }
}

// The short form on a terminal ends its last line too, before the shell's prompt.
TEST(ShortFormTerminal, ALineEndAtExit) {
  TempDir dir;
  dir.write("f", random_bytes(100000, 13));
  PtySession pty({"-Ef"}, dir.path());
  EXPECT_EQ(pty.wait_exit(), 0);
  const std::string text = pty.text();
  EXPECT_EQ(text.substr(text.size() - 6), "  90%\n") << text;
}

}  // namespace
