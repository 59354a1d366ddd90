// Runs the built program as a child process: through pipes, or on a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

namespace veldor_test {

struct RunResult {
  int exit_code = -1;      // exit status when the child exited normally, else -1
  int term_signal = 0;     // the signal that ended the child, 0 if none
  bool timed_out = false;  // killed after the time bound
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
};

struct RunOptions {
  std::string cwd;          // working directory of the child ("" keeps ours)
  std::string input;        // fed to standard input, which is then closed
  bool stdin_null = false;  // standard input from /dev/null instead of a pipe
  double timeout_s = 60;    // killed after this many seconds
  // NAME=value entries set in the child's environment, over ours.
  std::vector<std::string> env = {};
};

// Runs `program` with `args` (argument 0 is added) and collects everything.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options);

// Runs build/veldor with `args` in `cwd`, standard input from `input`.
RunResult run_veldor(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input = "");

// Runs build/veldor through `launcher` (such as /bin/sh or /usr/bin/env): `before` are the
// launcher's own arguments (a shell's -c line, env's NAME=value entries), then come the
// program's path and `args`; in `cwd`, standard input from /dev/null.
RunResult run_veldor_through(const std::string& launcher, std::vector<std::string> before,
                             const std::vector<std::string>& args, const std::string& cwd);

// Runs build/veldor with `args` in `cwd` through the shell, with `redirections` applied to
// it (such as "<&- >&-" or ">/dev/full").
RunResult run_redirected(const std::string& redirections, const std::vector<std::string>& args,
                         const std::string& cwd);

// Path of the built program.
std::string veldor_path();

// The environment entries (for RunOptions::env) that load the fault shim at `shim` (or
// several, "A:B") into the program with LD_PRELOAD, also into a sanitized one, whose
// runtime would otherwise want to be loaded first.
std::vector<std::string> shim_environment(const std::string& shim);

// How the pseudo-terminal is set when the program starts.
struct PtySettings {
  bool lines = true;     // canonical: lines are gathered, Ctrl-D ends the input
  bool echo = false;     // typed characters are echoed
  bool cr_to_nl = true;  // Enter (CR) arrives as a line feed
};

// The program on a pseudo-terminal (canonical mode unless asked): keys are typed, the
// screen is read.
class PtySession {
 public:
  PtySession(const std::vector<std::string>& args, const std::string& cwd,
             const PtySettings& settings = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types `text` as a user would (the terminal's line discipline applies).
  void type(const std::string& text);
  // Reads until the output seen so far ends with `tail`, or the time bound; true if seen.
  bool wait_for(const std::string& tail, double timeout_s = 10);
  // Reads until the output holds `needle` after position `from`; true if seen.
  bool wait_for_text(const std::string& needle, size_t from = 0, double timeout_s = 10);
  // Waits for the child to end and returns its exit status (-1 if killed or timed out).
  int wait_exit(double timeout_s = 10);
  // Everything read from the terminal so far, with the terminal's "\r\n" for each "\n".
  const std::string& output() const { return out_; }
  // output() with every "\r\n" turned back into "\n".
  std::string text() const;
  // Output read since the last call of take().
  std::string take();
  // Sends `sig` to the program.
  void send_signal(int sig);
  // The terminal's local flags (c_lflag) as the program has set them, also after it ended.
  unsigned long local_flags() const;

 private:
  bool read_some(double timeout_s);
  int master_ = -1;
  int pid_ = -1;
  bool hung_up_ = false;  // the terminal reported that the program closed it
  bool exited_ = false;
  int status_ = -1;
  size_t taken_ = 0;
  std::string out_;
};

// The program with standard input and output on pipes, driven step by step: a key is
// written and the output read as it comes, so a test can see what stood on the output
// before the program read its input. Standard error goes to the same pipe.
class PipeSession {
 public:
  PipeSession(const std::vector<std::string>& args, const std::string& cwd);
  ~PipeSession();
  PipeSession(const PipeSession&) = delete;
  PipeSession& operator=(const PipeSession&) = delete;

  // Writes `text` to the program's standard input.
  void type(const std::string& text);
  // Closes standard input: the program meets its end.
  void close_input();
  // Reads until the output seen so far ends with `tail`, or the time bound; true if seen.
  bool wait_for(const std::string& tail, double timeout_s = 10);
  // Waits for the child to end and returns its exit status (-1 if killed or timed out).
  int wait_exit(double timeout_s = 10);
  // Everything read from the program's output so far.
  const std::string& output() const { return out_; }

 private:
  bool read_some(double timeout_s);
  int in_ = -1;
  int out_fd_ = -1;
  int pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string out_;
};

}  // namespace veldor_test
