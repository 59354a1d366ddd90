// Runs the built program as a child process: through pipes, or on a pseudo-terminal.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace veldor_test {
namespace {

// The monotonic clock keeps deadlines steady when the system time is set.
double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The returned pointers lead into `storage`, which must stay alive and unchanged until exec. It is
// filled completely before a pointer is taken, because growth would move the strings.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args,
                             std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// Our environment with the entries of `extra` set over it.
std::vector<char*> make_envp(const std::vector<std::string>& extra,
                             std::vector<std::string>& storage) {
  storage.clear();
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so that "PATH=/bin" is replaced by "PATH=/opt" but not by
    // "PATHS=/opt".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra) replaced |= x.rfind(name, 0) == 0;
    if (!replaced) storage.push_back(entry);
  }
  storage.insert(storage.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& s : storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  return envp;
}

// Sets only the output that applies, so the caller must give both a starting value.
void decode_status(int status, int& exit_code, int& sig) {
  if (WIFEXITED(status)) {
    exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    sig = WTERMSIG(status);
  }
}

// True once the child has ended (now or before), with its exit status in `status` (-1
// when a signal ended it).
bool reaped(pid_t pid, bool& exited, int& status) {
  // A child can be waited for only once, so the first success is remembered. The sessions also use
  // `exited` to avoid signalling a process number that may since belong to another process.
  if (exited) return true;
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) != pid) return false;
  int sig = 0;
  status = -1;
  decode_status(raw, status, sig);
  exited = true;
  return true;
}

}  // namespace

std::string veldor_path() { return VELDOR_BIN; }

// Feeds the input and collects both outputs in one poll loop, then waits for the child. Failing to
// set up the run throws; a child that cannot enter its directory or start the program shows up as
// status 126 or 127.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of the program; dup2 clears the flag on its copies
  // at 0, 1 and 2. A child that kept the write end of its own input would never see end of file.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> storage;
  auto argv = make_argv(program, args, storage);
  std::vector<std::string> env_storage;
  auto envp = make_envp(options.env, env_storage);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.stdin_null) {
      int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
    } else {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The program starts as from a shell: SIGPIPE at its default, whatever this process does.
    signal(SIGPIPE, SIG_DFL);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be printed twice.
    _exit(127);
  }
  // The parent's copies of the child's ends must go: while a write end is open here, the outputs
  // never reach end of file and the loop would run until the timeout.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Writing to a child that has closed its input now fails with EPIPE instead of ending the tests.
  // The setting stays in force after this call.
  signal(SIGPIPE, SIG_IGN);

  size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.stdin_null || options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  const double deadline = now_s() + options.timeout_s;
  char buf[65536];
  // Runs until both outputs reach end of file, which takes every holder of their write ends to
  // close them, including processes the child started.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    // Closed descriptors are left out of `fds`, so positions change between turns; -1 marks one
    // that was not polled.
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in_fd >= 0) {
      idx_in = n;
      fds[n++] = {in_fd, POLLOUT, 0};
    }
    if (out_fd >= 0) {
      idx_out = n;
      fds[n++] = {out_fd, POLLIN, 0};
    }
    if (err_fd >= 0) {
      idx_err = n;
      fds[n++] = {err_fd, POLLIN, 0};
    }
    double left = deadline - now_s();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // The added millisecond keeps a remainder such as 0.0004 s from becoming a zero timeout and a
    // busy loop.
    int r = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (idx_in >= 0 && fds[idx_in].revents) {
      ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // Closing after the last byte gives the child its end of file. A failed write closes too, as
      // the child may stop reading early.
      if (w < 0 || written == options.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    auto drain = [&](int idx, int& fd, std::string& sink) {
      // Any event leads to a read: a hang-up may come without POLLIN, and only a read returning 0
      // shows that the buffered output is used up.
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    };
    drain(idx_out, out_fd, result.out);
    drain(idx_err, err_fd, result.err);
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  decode_status(status, result.exit_code, result.term_signal);
  // Set even if the child managed to exit by itself just before the kill, so a late run never
  // carries a valid status.
  if (result.timed_out) result.exit_code = -1;
  return result;
}

RunResult run_veldor(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input) {
  RunOptions options;
  options.cwd = cwd;
  options.input = input;
  return run(veldor_path(), args, options);
}

RunResult run_veldor_through(const std::string& launcher, std::vector<std::string> before,
                             const std::vector<std::string>& args, const std::string& cwd) {
  before.push_back(veldor_path());
  before.insert(before.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = cwd;
  options.stdin_null = true;
  return run(launcher, before, options);
}

std::vector<std::string> shim_environment(const std::string& shim) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The caller's sanitizer options are kept and the extra one appended. Without it
  // AddressSanitizer refuses to start when a preloaded library comes before its runtime.
  return {VELDOR_PRELOAD_SETTING + shim,
          std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

RunResult run_redirected(const std::string& redirections, const std::vector<std::string>& args,
                         const std::string& cwd) {
  // The shell parses only `redirections`. The program is $0 and its arguments are "$@", so spaces
  // and quotes in them need no escaping. With exec the program replaces the shell, and its status
  // or signal is what run() sees.
  std::vector<std::string> full = {"-c", "exec \"$0\" \"$@\" " + redirections, veldor_path()};
  full.insert(full.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = cwd;
  options.timeout_s = 20;
  return run("/bin/sh", full, options);
}

PtySession::PtySession(const std::vector<std::string>& args, const std::string& cwd,
                       const PtySettings& settings) {
  std::vector<std::string> storage;
  auto argv = make_argv(veldor_path(), args, storage);
  termios tio{};
  cfmakeraw(&tio);
  // By default canonical line mode with echo off: a typed line reaches the program on Enter.
  tio.c_iflag = settings.cr_to_nl ? ICRNL : 0;
  // Each "\n" the program prints arrives as "\r\n"; text() undoes this.
  tio.c_oflag = OPOST | ONLCR;
  tio.c_lflag = ISIG | (settings.lines ? ICANON : 0) | (settings.echo ? ECHO : 0);
  tio.c_cflag = CS8 | CREAD;
  // Typing the byte 4 (Ctrl-D) signals end of input in line mode, and 3 (Ctrl-C) raises SIGINT
  // because ISIG is set.
  tio.c_cc[VEOF] = 4;
  tio.c_cc[VINTR] = 3;
  tio.c_cc[VMIN] = 1;
  winsize ws{25, 80, 0, 0};
  pid_ = forkpty(&master_, nullptr, &tio, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // The program starts as from a terminal's shell: the keyboard's signals at their
    // default, even when this process runs in the background and ignores them.
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGHUP, SIGTERM}) signal(sig, SIG_DFL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

PtySession::~PtySession() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::type(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(master_, text.data() + done, text.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

// True only when bytes were added. False may mean a timeout, an interruption or the end;
// `hung_up_` tells the last apart. On Linux, reading the master fails with EIO once the program's
// side is closed.
bool PtySession::read_some(double timeout_s) {
  if (hung_up_) return false;
  pollfd fd{master_, POLLIN, 0};
  int r = poll(&fd, 1, static_cast<int>(timeout_s * 1000));
  if (r <= 0) return false;
  char buf[4096];
  ssize_t got = read(master_, buf, sizeof buf);
  if (got <= 0) {
    // The program has gone and the terminal is closed: nothing more will come.
    if (got == 0 || errno != EINTR) hung_up_ = true;
    return false;
  }
  out_.append(buf, static_cast<size_t>(got));
  return true;
}

// Matches only at the very end of the output so far, so later output hides `tail`; wait_for_text
// finds text anywhere after an offset.
bool PtySession::wait_for(const std::string& tail, double timeout_s) {
  const double deadline = now_s() + timeout_s;
  for (;;) {
    std::string t = text();
    if (t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
    double left = deadline - now_s();
    if (left <= 0) return false;
    // A failed read alone is no reason to stop, since a signal may have cut the wait short.
    if (!read_some(left) && (hung_up_ || now_s() >= deadline)) return false;
  }
}

// `from` counts characters of text(), not raw bytes: after "a\r\nb" the "b" is at 2.
bool PtySession::wait_for_text(const std::string& needle, size_t from, double timeout_s) {
  const double deadline = now_s() + timeout_s;
  for (;;) {
    std::string t = text();
    if (t.size() > from && t.find(needle, from) != std::string::npos) return true;
    double left = deadline - now_s();
    if (left <= 0) return false;
    if (!read_some(left) && (hung_up_ || now_s() >= deadline)) return false;
  }
}

// Keeps reading while it waits, because a program blocked on a full terminal buffer would never
// exit. The result is -1 for a timeout and for death by signal alike.
int PtySession::wait_exit(double timeout_s) {
  const double deadline = now_s() + timeout_s;
  while (!reaped(pid_, exited_, status_)) {
    if (now_s() >= deadline) return -1;
    if (!read_some(0.05) && hung_up_) usleep(10000);  // closed, not yet reaped
  }
  // Output can remain after the exit; this collects it until 50 ms pass in silence or the terminal
  // hangs up.
  while (read_some(0.05)) {
  }
  return status_;
}

std::string PtySession::text() const {
  std::string t;
  t.reserve(out_.size());
  for (size_t i = 0; i < out_.size(); ++i) {
    // Only a "\r" directly before "\n" is dropped; a lone one, as used to redraw a line, stays.
    if (out_[i] == '\r' && i + 1 < out_.size() && out_[i + 1] == '\n') continue;
    t += out_[i];
  }
  return t;
}

// Returns what was added since the last take. It does not read the terminal, so a wait must come
// first.
std::string PtySession::take() {
  std::string t = text();
  std::string part = t.substr(taken_);
  taken_ = t.size();
  return part;
}

void PtySession::send_signal(int sig) {
  if (!exited_ && pid_ > 0) kill(pid_, sig);
}

unsigned long PtySession::local_flags() const {
  // The master reports the terminal's settings, which the program's side sets.
  termios tio{};
  if (tcgetattr(master_, &tio) != 0) return 0;
  return tio.c_lflag;
}

// Like run(), but returns with the child still running, so a test can alternate between typing and
// waiting.
PipeSession::PipeSession(const std::vector<std::string>& args, const std::string& cwd) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> storage;
  auto argv = make_argv(veldor_path(), args, storage);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    // Both outputs share one pipe, so `out_` holds them in the order they were written.
    dup2(out_pipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  in_ = in_pipe[1];
  out_fd_ = out_pipe[0];
}

PipeSession::~PipeSession() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_fd_ >= 0) close(out_fd_);
}

void PipeSession::type(const std::string& text) {
  size_t done = 0;
  while (in_ >= 0 && done < text.size()) {
    ssize_t w = write(in_, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

void PipeSession::close_input() {
  if (in_ >= 0) close(in_);
  // The -1 keeps a second call or the destructor from closing a number that has since been reused.
  in_ = -1;
}

bool PipeSession::read_some(double timeout_s) {
  if (out_fd_ < 0) return false;
  pollfd fd{out_fd_, POLLIN, 0};
  int r = poll(&fd, 1, static_cast<int>(timeout_s * 1000));
  if (r <= 0) return false;
  char buf[4096];
  ssize_t got = read(out_fd_, buf, sizeof buf);
  // Reports true although nothing was added, since the pipe is still open and worth another try.
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  out_.append(buf, static_cast<size_t>(got));
  return true;
}

bool PipeSession::wait_for(const std::string& tail, double timeout_s) {
  const double deadline = now_s() + timeout_s;
  for (;;) {
    if (out_.size() >= tail.size() &&
        out_.compare(out_.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
    double left = deadline - now_s();
    // Tested after the comparison, so a match in the last output before end of file still counts.
    if (left <= 0 || out_fd_ < 0) return false;
    read_some(left);
  }
}

int PipeSession::wait_exit(double timeout_s) {
  const double deadline = now_s() + timeout_s;
  while (!reaped(pid_, exited_, status_)) {
    if (now_s() >= deadline) return -1;
    // With the pipe closed read_some returns at once, so the pause prevents a busy loop until the
    // child can be reaped.
    if (!read_some(0.05) && out_fd_ < 0) usleep(10000);
  }
  while (read_some(0.05)) {
  }
  return status_;
}

}  // namespace veldor_test
