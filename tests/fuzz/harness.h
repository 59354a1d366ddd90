// The fuzz harnesses: each runs one piece of the program on arbitrary bytes and returns
// what went wrong ("" when nothing did). The libFuzzer targets and the regression replay
// of the unit tests share them.
//
// Inputs that need settings begin with a setup byte; its bits are documented at each
// harness. Every run starts from the program's initial settings and tables, as a fresh
// process would, except that interactive is off so that nothing waits for a key.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../support/state.h"
#include "base/settings.h"
#include "decoder/assemble.h"
#include "decoder/decoder.h"
#include "decoder/index.h"
#include "decoder/reader.h"
#include "decoder/runs.h"
#include "driver/options.h"
#include "encoder/encoder.h"
#include "encoder/recovery_sections.h"
#include "format/codec.h"
#include "format/fastpath.h"
#include "format/layout.h"
#include "format/tables.h"
#include "platform/checksum.h"
#include "platform/stream.h"
#include "recovery/par2.h"

namespace veldor_fuzz {

using namespace veldor;

// The program's initial settings and tables (the xxencode table with xx, as -X leaves
// it), except that interactive is off so that nothing waits for a key.
inline void reset_state(bool xx) {
  veldor_test::reset_state(xx);
  interactive = flag_off;
}

// The reverse table has no entries above 127: every such byte must read as a stranger.
inline std::string check_upper_half() {
  for (int c = 128; c < 256; ++c) {
    if (table[c] != not_in_table) return "reverse table entry " + std::to_string(c) + " is not 127";
  }
  return "";
}

// Open file descriptors of this process, to see that no path leaves a stream open.
inline int open_fd_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

inline bool write_whole_file(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0) {
    ssize_t w = ::write(fd, data, size);
    if (w <= 0) {
      ok = false;
      break;
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return ::close(fd) == 0 && ok;
}

inline bool read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t r;
  while ((r = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  ::close(fd);
  return r == 0;
}

inline std::vector<std::string> directory_entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
    }
    closedir(d);
  }
  return names;
}

// A private directory for the files of one process's runs: ROOT/work, where ROOT (under
// $TMPDIR) holds nothing else, so that a file that escapes work/ shows. Removed at exit.
class Workspace {
 public:
  static Workspace& get() {
    static Workspace ws;
    return ws;
  }
  const std::string& dir() const { return dir_; }
  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Empties work/ and ROOT of everything a previous run left.
  void clear() const {
    for (const auto& name : directory_entries(dir_)) ::unlink(path(name).c_str());
    for (const auto& name : directory_entries(root_)) {
      if (name != "work") ::unlink((root_ + "/" + name).c_str());
    }
  }
  // True when ROOT holds work/ alone.
  bool nothing_escaped() const {
    auto names = directory_entries(root_);
    return names.size() == 1 && names[0] == "work";
  }

  ~Workspace() {
    clear();
    ::rmdir(dir_.c_str());
    ::rmdir(root_.c_str());
  }

 private:
  Workspace() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/veldor-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = tmpl;
    dir_ = root_ + "/work";
    if (::mkdir(dir_.c_str(), 0700) != 0) {
      std::perror("mkdir");
      std::abort();
    }
  }
  std::string root_, dir_;
};

// Runs with the workspace as the current directory, and goes back afterwards.
class InWorkspace {
 public:
  InWorkspace() : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (::chdir(Workspace::get().dir().c_str()) != 0) std::abort();
  }
  ~InWorkspace() {
    if (saved_ >= 0) {
      if (::fchdir(saved_) != 0) std::abort();
      ::close(saved_);
    }
  }
  InWorkspace(const InWorkspace&) = delete;
  InWorkspace& operator=(const InWorkspace&) = delete;

 private:
  int saved_;
};

// Two custom tables for the decode_line harness, as TABLE.VDR can give them: codes 64 to
// 127 (DEL and the lower-case letters in, the space out), and tab and codes 32 to 94.
inline void load_custom_table(int which) {
  int p = 0;
  if (which == 0) {
    for (int c = 64; c < 128; ++c) ext_chars[p++] = static_cast<unsigned char>(c);
  } else {
    ext_chars[p++] = '\t';
    for (int c = 32; c <= 94; ++c) ext_chars[p++] = static_cast<unsigned char>(c);
  }
  ext_chars[table_size] = 0;
  char_set = ext_chars;
}

// Checks the hot-path decoder (vector and portable code) against decode_line on a line
// of `len` characters, newline included, whose count decode_line gave as n. Each buffer is
// exactly as large as the hot path may touch: decode_slack_after bytes past the cells and
// past the data.
inline std::string check_decode_line_clean(const unsigned char* copy, size_t len, int n,
                                           const unsigned char* expected) {
  const size_t chars = len > 0 && copy[len - 1] == '\n' ? len - 1 : len;
  const int count = lookup(copy[0]);
  const size_t cells_end = count == not_in_table ? 0 : 1 + 4 * static_cast<size_t>((count + 2) / 3);
  const size_t room = (len + 1 > cells_end ? len + 1 : cells_end) + decode_slack_after;
  auto line = std::make_unique<unsigned char[]>(room);
  std::memset(line.get(), 0xFF, room);
  std::memcpy(line.get(), copy, len);
  line[len] = 0;
  prepare_decoding();
  for (bool vector : {true, false}) {
    use_vector_code(vector);
    const size_t out_room = (count == not_in_table ? 0 : static_cast<size_t>(count)) +
                            decode_slack_after;
    auto out = std::make_unique<unsigned char[]>(out_room);
    const int m = decode_line_clean(line.get(), chars, out.get());
    if (m < 0) continue;  // not clean: the decoder takes decode_line then
    if (m != n || std::memcmp(out.get(), expected, static_cast<size_t>(n)) != 0) {
      use_vector_code(true);
      return std::string("decode_line_clean (") + (vector ? "vector" : "portable") +
             ") disagrees with decode_line";
    }
  }
  use_vector_code(true);
  return "";
}

// Checks the hot-path encoder (vector and portable code) against encode_line for n bytes
// (1 to 57; `bytes` readable up to the next multiple of three, which gives the pad bytes of
// both), in buffers with exactly the slack it may use: encode_slack_before bytes before
// the data, encode_slack_after past it and past the stored line.
inline std::string check_encode_line_stored(const unsigned char* bytes, int n) {
  unsigned char plain[line_buffer_size];
  const int plain_len = encode_line(bytes, plain, n);
  const size_t stored_len = static_cast<size_t>(plain_len) + 1;  // CR LF for the newline
  prepare_encoding();
  for (bool vector : {true, false}) {
    use_vector_code(vector);
    const size_t in_room = encode_slack_before + static_cast<size_t>(n) + encode_slack_after;
    auto in = std::make_unique<unsigned char[]>(in_room);
    std::memset(in.get(), 0xA5, in_room);
    std::memcpy(in.get() + encode_slack_before, bytes, static_cast<size_t>((n + 2) / 3 * 3));
    auto out = std::make_unique<unsigned char[]>(stored_len + encode_slack_after);
    const size_t got = encode_line_stored(in.get() + encode_slack_before, out.get(), n);
    const size_t body = static_cast<size_t>(plain_len) - 1;  // before the newline
    if (got != stored_len || std::memcmp(out.get(), plain, body) != 0 || out[body] != '\r' ||
        out[body + 1] != '\n') {
      use_vector_code(true);
      return std::string("encode_line_stored (") + (vector ? "vector" : "portable") +
             ") disagrees with encode_line";
    }
  }
  use_vector_code(true);
  return "";
}

// decode_line on one line as a read delivers it: at most 254 characters, cut after the
// first newline, then a terminating zero, in a buffer of exactly that size, so that a read
// past the line's end is caught. Setup byte: bits 0-1 the table in force (uuencode,
// xxencode, custom table 64-127, custom table tab and 32-94), bit 2 ext_set (no space rule).
// The hot-path coders must agree with decode_line and encode_line, and a line that decodes
// must give back the same bytes when they are coded and decoded again.
inline std::string run_decode_line(const uint8_t* data, size_t size) {
  if (size < 2) return "";
  const uint8_t setup = data[0];
  ++data;
  --size;
  const int which = setup & 3;
  reset_state(which == 1);
  ext_set = (setup & 4) ? flag_on : flag_off;
  if (which >= 2) load_custom_table(which - 2);
  if (build_table() != 0) return "a table without repeated characters did not build";

  size_t len = size < static_cast<size_t>(line_read_limit - 1) ? size : line_read_limit - 1;
  for (size_t i = 0; i < len; ++i) {
    if (data[i] == '\n') {
      len = i + 1;
      break;
    }
  }
  auto line = std::make_unique<unsigned char[]>(len + 1);
  std::memcpy(line.get(), data, len);
  line[len] = 0;
  const std::vector<unsigned char> copy(line.get(), line.get() + len);
  auto out = std::make_unique<unsigned char[]>(line_buffer_size);

  line_count = 1;
  const int n = decode_line(line.get(), out.get());
  if (n < -1 || n >= table_size) return "decode_line returned " + std::to_string(n);
  if (auto problem = check_upper_half(); !problem.empty()) return problem;
  if (auto problem = check_decode_line_clean(copy.data(), len, n, out.get()); !problem.empty()) {
    return problem;
  }
  if (n < 0) return "";
  if (lookup(copy[0]) != n) return "decode_line's count is not the count character's value";

  unsigned char bytes[table_size + 3] = {};
  std::memcpy(bytes, out.get(), static_cast<size_t>(n));
  if (n >= 1 && n <= max_line_bytes) {
    if (auto problem = check_encode_line_stored(bytes, n); !problem.empty()) return problem;
  }
  unsigned char coded[line_buffer_size];
  const int coded_len = encode_line(bytes, coded, n);
  if (coded_len != data_line_length(n)) return "encode_line's length breaks the line-length rule";
  coded[coded_len] = 0;
  unsigned char again[line_buffer_size];
  if (decode_line(coded, again) != n || std::memcmp(again, bytes, static_cast<size_t>(n)) != 0) {
    return "decoded bytes did not survive coding and decoding again";
  }
  return "";
}

// Filler lines in front of a section file, so that what follows them straddles the end of
// the first stream buffer: offset (0 to 255) picks where. The lines are "x"s, never a
// begin line or a table block.
inline std::string buffer_filler(uint8_t offset) {
  const size_t length = Stream::buffer_size - 512 + 2 * static_cast<size_t>(offset);
  std::string filler(length, 'x');
  for (size_t i = 63; i < length; i += 64) filler[i] = '\n';
  filler[length - 1] = '\n';
  return filler;
}

// One step of a scan of data lines: what the reader returned and where it left things.
struct ScanStep {
  int rc;
  int64_t line_count;
  int64_t position;
  std::string line;  // the data line's characters before its newline (rc 0)
  bool operator==(const ScanStep&) const = default;
};

// Scans a section file as the decoder does: get_outfilename, get_excess, then data lines to
// the end of the file (on past end lines too), by find_good_data_line or, `in_place`, by
// next_data_line. Checks the reference scan's results on the way.
inline std::string scan_section(const std::string& file, bool in_place,
                                std::vector<ScanStep>& steps, int64_t& first_data_end) {
  const bool merging = multiple_input != 0;
  Stream infile;
  if (infile.open(file.c_str(), "rt") != 0) return "could not open the input file";
  auto newfilename = std::make_unique<char[]>(name_buffer_size);
  auto indata = std::make_unique<char[]>(line_buffer_size);
  auto outdata = std::make_unique<unsigned char[]>(line_buffer_size);
  line_count = 1;
  SectionFrame frame;
  if (get_outfilename(newfilename.get(), infile, frame) != 0) return "";
  // The name is the last component of the begin line's: it may be empty (the decoder
  // refuses that), it never holds a directory.
  const size_t name_len = std::strlen(newfilename.get());
  if (name_len > name_max + 1) return "begin line name of length " + std::to_string(name_len);
  if (std::strpbrk(newfilename.get(), "/\\")) return "begin line name with a directory part";

  int excess = get_excess(infile, indata.get());
  first_data_end = infile.tell();
  if (excess < -1) return "get_excess returned " + std::to_string(excess);
  if (excess >= 0 && std::strlen(indata.get()) > static_cast<size_t>(line_read_limit - 1)) {
    return "get_excess read a line over the limit";
  }
  if (excess > line_read_limit) return "excess longer than a line: " + std::to_string(excess);
  if (excess >= 0) note_first_data_line(frame, std::strlen(indata.get()));
  if (excess < 0) excess = 0;

  int64_t last_count = line_count;
  for (;;) {
    ScanStep step{};
    if (in_place) {
      const unsigned char* line = nullptr;
      size_t chars = 0;
      step.rc = next_data_line(infile, indata.get(), excess, frame, line, chars);
      if (step.rc == 0) step.line.assign(reinterpret_cast<const char*>(line), chars);
    } else {
      step.rc = find_good_data_line(infile, indata.get(), excess, frame);
      if (step.rc == 0) step.line.assign(indata.get(), chars_before_newline(indata.get()));
    }
    step.line_count = line_count;
    step.position = infile.tell();
    steps.push_back(step);
    if (step.rc == -1) return "";
    // What the frame shows once the data have begun, merging only (D49, D50); the scan
    // reads on past it.
    const bool frame_result = step.rc == line_section || step.rc == line_cut_short ||
                              step.rc == line_damaged;
    if (frame_result && !merging)
      return "not merging, the reader returned " + std::to_string(step.rc);
    if (step.rc == line_damaged && (frame.damaged_line <= 0 || frame.damaged_line >= line_count))
      return "a damaged line numbered " + std::to_string(frame.damaged_line);
    if (in_place || frame_result) continue;

    if (step.rc != 0 && step.rc != 1) {
      return "find_good_data_line returned " + std::to_string(step.rc);
    }
    if (line_count <= last_count) return "line_count did not advance";
    last_count = line_count;
    const size_t length = std::strlen(indata.get());
    if (length > static_cast<size_t>(line_read_limit - 1)) return "a line over the read limit";
    // A line that begins with "end" is the end line, unless it has the length of a data
    // line for the count "e" where "e" is in the table.
    const bool end_line = std::strncmp(indata.get(), end_prefix, std::strlen(end_prefix)) == 0 &&
                          (lookup('e') == not_in_table ||
                           static_cast<int64_t>(length) != data_line_length(lookup('e')) + excess);
    if (end_line != (step.rc == 1)) return "end line and result disagree";
    if (step.rc == 1) continue;
    if (merging && static_cast<int64_t>(length) !=
                       data_line_length(lookup(static_cast<unsigned char>(indata[0]))) + excess) {
      return "merging accepted a line of the wrong length";
    }
    const int n = decode_line(reinterpret_cast<unsigned char*>(indata.get()), outdata.get());
    if (n < -1 || n >= table_size) return "decode_line returned " + std::to_string(n);
  }
}

// One line of a section file as stored: its text without CRs and newline, trailing blanks
// and tabs removed, and the offset just past it.
struct StoredLine {
  std::string text;
  int64_t end;
};

// The lines of a file in which every line is read whole (no NUL, no byte 26, no line over
// one read, no table block that could take lines of its own); false for any other file.
inline bool plain_lines(const std::string& bytes, std::vector<StoredLine>& lines) {
  if (bytes.find('\0') != std::string::npos || bytes.find('\x1a') != std::string::npos)
    return false;
  for (size_t start = 0; start < bytes.size();) {
    size_t nl = bytes.find('\n', start);
    const size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
    std::string text;
    for (size_t i = start; i < end; ++i)
      if (bytes[i] != '\r' && bytes[i] != '\n') text += bytes[i];
    if (text.size() + 1 > static_cast<size_t>(line_read_limit - 1)) return false;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (text.rfind(table_header, 0) == 0) return false;
    lines.push_back({text, static_cast<int64_t>(end)});
    start = end;
  }
  return true;
}

// Checks, merging, that no data line or end line the scan found is a line of the frame
// (a cut line, a section line) or stands after an END cut line before the next BEGIN cut
// line: worked out from whole lines. The data begin at the begin line, whatever stood
// before it; the line after it (the first data line, read unjudged) is left out. Files
// whose lines are not all plain are not checked.
inline std::string check_frame(const std::string& bytes, const std::vector<ScanStep>& steps,
                               int64_t first_data_end) {
  std::vector<StoredLine> lines;
  if (!plain_lines(bytes, lines)) return "";
  const std::string begin_cut(begin_cut_line, std::strlen(begin_cut_line) - 1);
  const std::string end_cut(end_cut_line, std::strlen(end_cut_line) - 1);
  bool in_data = true;
  size_t step = 0;
  while (step < steps.size() && steps[step].rc != line_data && steps[step].rc != line_end) ++step;
  for (const StoredLine& line : lines) {
    if (step == steps.size()) break;
    const bool frame = line.text == begin_cut || line.text == end_cut ||
                       std::string_view(line.text).ends_with(banner_mark);
    if (line.end == steps[step].position && line.end > first_data_end) {
      if (frame) return "merging took a frame line for data or the end line";
      if (!in_data) return "merging took a line after an END cut line for data or the end line";
      do ++step;
      while (step < steps.size() && steps[step].rc != line_data && steps[step].rc != line_end);
    }
    if (line.end == first_data_end) {  // the data begin at the begin line before it
      in_data = true;
      continue;
    }
    if (line.text == begin_cut) in_data = true;
    if (line.text == end_cut) in_data = false;
  }
  return "";
}

// The reader's whole scan of one section file opened in text mode, done twice: by
// find_good_data_line, checked as it goes, and by the decoder's in-place next_data_line,
// which must find the same lines at the same places. Setup byte: bit 0 merging, bit 1 the
// xxencode table at the start, bit 2 filler lines in front (the second byte places them)
// so that the section straddles the end of the first stream buffer.
inline std::string run_reader(const uint8_t* data, size_t size) {
  if (size < 1) return "";
  const uint8_t setup = data[0];
  ++data;
  --size;
  std::string text;
  if (setup & 4) {
    if (size < 1) return "";
    text = buffer_filler(data[0]);
    ++data;
    --size;
  }
  text.append(reinterpret_cast<const char*>(data), size);
  Workspace& ws = Workspace::get();
  ws.clear();
  const std::string file = ws.path("section.uue");
  if (!write_whole_file(file, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    return "could not write the input file";
  }

  const int fds = open_fd_count();
  std::vector<ScanStep> reference, in_place;
  int64_t first_data_end = -1;
  for (bool fast : {false, true}) {
    reset_state(setup & 2);
    multiple_input = (setup & 1) ? flag_on : flag_off;
    std::vector<ScanStep>& steps = fast ? in_place : reference;
    if (auto problem = scan_section(file, fast, steps, first_data_end); !problem.empty()) {
      return problem;
    }
    if (auto problem = check_upper_half(); !problem.empty()) return problem;
  }
  if (setup & 1) {
    if (auto problem = check_frame(text, reference, first_data_end); !problem.empty())
      return problem;
  }
  if (open_fd_count() != fds) return "a file was left open";
  if (reference.size() != in_place.size()) return "next_data_line found another number of lines";
  for (size_t i = 0; i < reference.size(); ++i) {
    if (!(reference[i] == in_place[i])) {
      return "next_data_line disagrees with find_good_data_line at step " + std::to_string(i);
    }
  }
  return "";
}

// read_charset on a table block or TABLE.VDR opened in text mode. Setup byte: bit 0 the
// xxencode table at the start, bit 1 ext_set. A table that is taken must be the one
// read; a table refused before the build leaves the table in force alone.
inline std::string run_read_charset(const uint8_t* data, size_t size) {
  if (size < 1) return "";
  const uint8_t setup = data[0];
  reset_state(setup & 1);
  ext_set = (setup & 2) ? flag_on : flag_off;
  build_table();
  Workspace& ws = Workspace::get();
  ws.clear();
  const std::string file = ws.path(external_table_name);
  if (!write_whole_file(file, data + 1, size - 1)) return "could not write the input file";

  const auto table_before = table;
  const unsigned char* set_before = char_set;
  int rc;
  {
    Stream infile;
    if (infile.open(file.c_str(), "rt") != 0) return "could not open the input file";
    rc = read_charset(infile);
  }
  if (rc != 0 && rc != -1) return "read_charset returned " + std::to_string(rc);
  if (auto problem = check_upper_half(); !problem.empty()) return problem;
  if (rc == 0) {
    if (char_set != ext_chars) return "a table was read but is not in force";
    if (ext_chars[table_size] != 0) return "ext_chars lost its terminating zero";
    const bool space_rule = !xx_set && !ext_set;
    for (int p = 0; p < table_size; ++p) {
      const unsigned char c = ext_chars[p];
      if (c == 0 || c >= 128 || c == '\n' || c == '\r' || c == 26) {
        return "table character " + std::to_string(c) + " at position " + std::to_string(p);
      }
      if (table[c] != p && !(space_rule && c == ' ' && table[c] == 0)) {
        return "reverse table does not give position " + std::to_string(p);
      }
    }
    return "";
  }
  if (char_set != ext_chars) {
    if (char_set != set_before || table != table_before) {
      return "a refused table changed the table in force";
    }
    return "";
  }
  // Refused by the build: the 64 characters must hold a repeat.
  bool seen[128] = {};
  for (int p = 0; p < table_size; ++p) {
    const unsigned char c = ext_chars[p] & 0x7F;
    if (seen[c]) return "";
    seen[c] = true;
  }
  return "a table without repeated characters was refused";
}

// The section separator of the decode_file harness: the input is cut at each one into
// NAME.1, NAME.2, ...
inline constexpr const char* section_separator = "@@@@";
inline constexpr int max_fuzz_sections = 16;

// What a decode of the given section files gives, worked out with the reader's reference
// functions and decode_line alone, one line at a time.
struct ReferenceDecode {
  bool output = true;  // an output file is made (a begin line was found)
  std::string bytes;   // what it holds at the end
  int result = 0;      // what decode_file returns
};

// A later section belongs to the run unless both it and the first file have a counting
// section line (`seen`, `line`; the first file's with fields that could be read) and its
// number, total or name field is not the one its place calls for (an empty name field
// matches any). Its place is counted by sections, inside a file too (D49).
inline bool belongs_to_run(const SectionFrame* first, bool seen, const SectionLine& b,
                           int64_t number) {
  if (!first || !seen) return true;
  const SectionLine& a = first->counting;
  if (!b.valid || b.number != number || b.total != a.total) return false;
  return a.name[0] == '\0' || b.name[0] == '\0' || std::strcmp(a.name, b.name) == 0;
}

// The decode of the section files named in `inputs`, in order (NAME.17 and on never
// exist). Merging, the run stops with a failure at a section file that ends before its
// END cut line, that has no data line, or that does not belong to the run, at a section
// inside a file that is out of its place or cut short by a BEGIN cut line, and at a data
// line after a damaged one; a bad data line fails the decode, which reads on at the next
// section file. A decode that would succeed fails when the first file's size header gives
// another size than the output's, or a checksum line right after the end line another
// CRC-32.
inline ReferenceDecode reference_decode(
    const std::vector<std::pair<std::string, std::string>>& inputs) {
  ReferenceDecode ref;
  auto indata = std::make_unique<char[]>(line_buffer_size);
  auto outdata = std::make_unique<unsigned char[]>(line_buffer_size);
  auto newfilename = std::make_unique<char[]>(name_buffer_size);
  int excess = 0;
  bool failed = false;
  SectionFrame first;
  int64_t place = 0;
  bool crc_line = false;
  uint32_t crc = 0;
  line_count = 1;
  auto stop = [&ref]() -> ReferenceDecode& {
    ref.result = -1;
    return ref;
  };
  for (size_t section = 0;; ++section) {
    if (section == inputs.size()) {  // merging: the run ended before its end line
      failed = true;
      break;
    }
    Stream infile;
    if (infile.open(Workspace::get().path(inputs[section].first).c_str(), "rt") != 0) return stop();
    int rc = line_data;
    SectionFrame frame;
    ++place;
    if (section == 0) {
      if (get_outfilename(newfilename.get(), infile, frame) != 0) {
        ref.output = false;
        return stop();
      }
      failed = frame.table_failed;
      first = frame;
      excess = get_excess(infile, indata.get());
      if (excess < 0) return stop();
      note_first_data_line(frame, std::strlen(indata.get()));
    } else {
      rc = find_good_data_line(infile, indata.get(), excess, frame);
      if (rc == line_eof || rc == line_read_error) return stop();
      if (!belongs_to_run(first.counting.valid ? &first : nullptr, frame.seen_section_line,
                          frame.counting, place)) {
        return stop();
      }
    }
    bool bad_line = false;
    while (rc == line_data) {
      const int n = decode_line(reinterpret_cast<unsigned char*>(indata.get()), outdata.get());
      if (n < 0) {
        bad_line = true;
        break;
      }
      ref.bytes.append(reinterpret_cast<const char*>(outdata.get()), static_cast<size_t>(n));
      rc = find_good_data_line(infile, indata.get(), excess, frame);
      for (; rc == line_section; rc = find_good_data_line(infile, indata.get(), excess, frame)) {
        if (!belongs_to_run(first.counting.valid ? &first : nullptr, frame.seen_part_line,
                            frame.part_line, ++place))
          return stop();
      }
    }
    if (rc == line_read_error || rc == line_cut_short || rc == line_damaged) return stop();
    if (rc == line_end) {
      const int found = read_checksum_line(infile, frame, crc);
      if (found == line_read_error) return stop();
      crc_line = found == 1;
    }
    if (bad_line) failed = true;
    if (rc == line_end || !multiple_input) {
      if (rc == line_eof) failed = true;  // "'end' line not found!"
      break;
    }
    if (!bad_line && frame.open_cut) return stop();  // cut short
  }
  const bool size_differs = first.size_header >= 0 &&
                            static_cast<int64_t>(ref.bytes.size()) != first.size_header;
  const bool crc_differs = crc_line && crc32_update(0, ref.bytes.data(), ref.bytes.size()) != crc;
  ref.result = failed || size_differs || crc_differs ? -1 : 0;
  return ref;
}

// A whole decode command in a private directory, as "-DNAME" would run it. Setup byte:
// bit 0 merging (the input is cut at "@@@@" into NAME.1, NAME.2, ...; otherwise it is
// NAME.uue, or NAME.xxe with -X), bit 1 the xxencode table at the start (-X), bit 2
// overwrite (-O), bit 3 the output name given as out.bin (as the menu passes it), bit 4
// filler lines in front of every section file (the second byte places them) so that the
// sections straddle the end of the first stream buffer, bit 5 the portable code in place
// of the vector code. The decode must close every file, write nothing outside the current
// directory, change none of its input files, and write the bytes that the reference decode
// of the same files gives.
inline std::string run_decode_file(const uint8_t* data, size_t size) {
  if (size < 1) return "";
  const uint8_t setup = data[0];
  ++data;
  --size;
  std::string filler;
  if (setup & 16) {
    if (size < 1) return "";
    filler = buffer_filler(data[0]);
    ++data;
    --size;
  }
  const bool merging = setup & 1;
  auto settings = [&] {
    reset_state(setup & 2);
    multiple_input = merging ? flag_on : flag_off;
    multiple_output = multiple_input;
    overwrite = (setup & 4) ? flag_on : flag_off;
    use_vector_code(!(setup & 32));
  };
  settings();

  Workspace& ws = Workspace::get();
  ws.clear();
  std::vector<std::pair<std::string, std::string>> inputs;
  if (!merging) {
    inputs.emplace_back(xx_set ? "NAME.xxe" : "NAME.uue",
                        filler + std::string(reinterpret_cast<const char*>(data), size));
  } else {
    std::string rest(reinterpret_cast<const char*>(data), size);
    const size_t sep_len = std::strlen(section_separator);
    for (int section = 1;; ++section) {
      size_t cut = rest.find(section_separator);
      std::string name = "NAME." + std::to_string(section);
      if (cut == std::string::npos || section == max_fuzz_sections) {
        inputs.emplace_back(name, filler + rest);
        break;
      }
      inputs.emplace_back(name, filler + rest.substr(0, cut));
      rest.erase(0, cut + sep_len);
    }
  }
  for (const auto& [name, bytes] : inputs) {
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!write_whole_file(ws.path(name), raw, bytes.size())) {
      return "could not write " + name;
    }
  }

  auto outfilename = std::make_unique<char[]>(name_buffer_size);
  outfilename[0] = '\0';
  if (setup & 8) std::strcpy(outfilename.get(), "out.bin");
  const int fds = open_fd_count();
  int rc;
  {
    InWorkspace here;
    rc = decode_file("NAME", outfilename.get());
  }
  if (rc != 0 && rc != -1) return "decode_file returned " + std::to_string(rc);
  if (open_fd_count() != fds) return "a file was left open";
  if (!ws.nothing_escaped()) return "a file was written outside the current directory";
  if (std::strlen(outfilename.get()) > name_max) return "output name over the limit";
  for (const auto& [name, bytes] : inputs) {
    std::string now;
    if (!read_whole_file(ws.path(name), now) || now != bytes) {
      return "input file " + name + " was changed";
    }
  }
  if (auto problem = check_upper_half(); !problem.empty()) return problem;

  // The output, when one was made, must hold what the reference decode gives. An output
  // named like a section file is left out: the decode may have gone on to read it.
  const std::string out_name = outfilename.get();
  std::string written;
  if (out_name.empty() || out_name.rfind("NAME.", 0) == 0 ||
      !read_whole_file(ws.path(out_name), written)) {
    return "";
  }
  settings();
  ReferenceDecode ref;
  {
    InWorkspace here;
    ref = reference_decode(inputs);
  }
  if (!ref.output) return "an output file was made without a begin line";
  if (written != ref.bytes) {
    return "the output (" + std::to_string(written.size()) +
           " bytes) differs from the reference decode (" + std::to_string(ref.bytes.size()) +
           " bytes)";
  }
  if (rc != ref.result) {
    return "decode_file returned " + std::to_string(rc) + ", the reference decode " +
           std::to_string(ref.result);
  }
  return "";
}

// Characters of the split_merge harness's file names: no directory separator, none that a
// begin line would refuse; the first is always a letter, and the last is no blank (the
// begin line's name loses its trailing blanks).
inline constexpr const char* name_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr const char* name_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-+~!#$%&()[]{}@^=,;'` ";

// A table for TABLE.VDR, its 64 characters picked by `bytes` from the printable ones
// and the space, without "-", "V" and "l": no data line can then be a cut line, end with
// the section line's banner or be the header of a table block, which the frame's rules
// pass over wherever they stand.
inline std::string pick_custom_table(const uint8_t* bytes) {
  std::string candidates;
  for (int c = ' '; c < 127; ++c)
    if (c != '-' && c != 'V' && c != 'l') candidates += static_cast<char>(c);
  std::string table;
  for (int p = 0; p < table_size; ++p) {
    const size_t at = bytes[p] % candidates.size();
    table += candidates[at];
    candidates.erase(at, 1);
  }
  return table + "\r\n";
}

// True when `name` is a stem, a dot and digits only: a section file of its own run.
inline bool named_like_a_section(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return false;
  return name.find_first_not_of("0123456789", dot + 1) == std::string::npos;
}

// A split run of the program's own, merged back: the input is encoded into numbered
// section files as "-M -Ename" does, removed, and the run is merged back as "-M -Dstem"
// does, each step from the initial settings as a fresh process has them. The merge must
// succeed and give back the input byte for byte, whatever its name, table, line length
// and section size. Input: a setup byte (bit 0 the xxencode table, -X; bit 1 a table
// block in every section, -T; bit 2 a table of its own from TABLE.VDR, -R, which the
// merge takes from the table block; bit 3 the checksum line, write_crc_line), the cells
// per line (1 + byte % 19), the section size (1 + two bytes % 4096), the name's length
// (1 + byte % 245: the size header, section line and checksum line of the longer ones
// are read in pieces), the name's characters (each byte is one, or picks one; blanks
// inside), with bit 2 64 bytes that pick the table, then the bytes to encode.
inline std::string run_split_merge(const uint8_t* data, size_t size) {
  if (size < 5) return "";
  const bool xx = data[0] & 1;
  const bool table_block = data[0] & 2;
  const bool custom_table = data[0] & 4;
  const bool crc_line = data[0] & 8;
  const int cells = 1 + data[1] % cells_max;
  const int32_t section_size = 1 + ((data[2] << 8) | data[3]) % 4096;
  const size_t name_length = 1 + data[4] % 245;
  data += 5;
  size -= 5;
  if (size < name_length) return "";
  // A byte that is a character of the set stands for itself, any other picks one.
  auto pick = [&](const char* set, uint8_t byte) {
    return byte != 0 && std::strchr(set, byte) ? static_cast<char>(byte)
                                               : set[byte % std::strlen(set)];
  };
  std::string name(1, pick(name_letters, data[0]));
  for (size_t i = 1; i < name_length; ++i) name += pick(name_characters, data[i]);
  if (name.back() == ' ') name.back() = '_';
  data += name_length;
  size -= name_length;
  if (named_like_a_section(name)) return "";  // the run would write over its own input
  std::string custom;
  if (custom_table) {
    if (size < table_size || name == external_table_name) return "";
    custom = pick_custom_table(data);
    data += table_size;
    size -= table_size;
  }

  Workspace& ws = Workspace::get();
  ws.clear();
  if (!write_whole_file(ws.path(name), data, size)) return "could not write " + name;
  if (custom_table &&
      !write_whole_file(ws.path(external_table_name),
                        reinterpret_cast<const uint8_t*>(custom.data()), custom.size()))
    return "could not write the table";
  auto settings = [&](bool encoding) {
    reset_state(xx);
    multiple_input = multiple_output = flag_on;
    table_output = table_block || custom_table ? flag_on : flag_off;
    ext_set = encoding && custom_table ? flag_on : flag_off;
    cells_per_line = cells;
    max_size = section_size;
    write_crc_line = encoding && crc_line ? flag_on : flag_off;
  };
  auto last_section = std::make_unique<char[]>(name_buffer_size);
  last_section[0] = '\0';
  settings(true);
  int rc;
  {
    InWorkspace here;
    rc = encode_file(name.c_str(), last_section.get());
  }
  if (rc != 0) return "encode_file failed on " + name;
  ::unlink(ws.path(name).c_str());

  auto outfilename = std::make_unique<char[]>(name_buffer_size);
  outfilename[0] = '\0';
  settings(false);
  {
    InWorkspace here;
    rc = decode_file(last_section.get(), outfilename.get());
  }
  std::string written;
  if (rc != 0) return "the merge of " + name + "'s run failed";
  if (outfilename.get() != name)
    return "the merge named its output " + std::string(outfilename.get());
  if (!read_whole_file(ws.path(name), written)) return "the merge left no output";
  if (written.size() != size || std::memcmp(written.data(), data, size) != 0)
    return "the merge gave " + std::to_string(written.size()) + " bytes, not the " +
           std::to_string(size) + " encoded";
  return "";
}

// The options pass on a command line cut from the input at NUL bytes (argument 0 is the
// program's name), every argument in a buffer of its own size. The settings must stay in
// their ranges, interactive must go off exactly when a command stands there, and the
// arguments must be left as they were.
inline std::string run_get_parameters(const uint8_t* data, size_t size) {
  reset_state(false);
  interactive = flag_on;
  std::vector<std::string> args{"veldor"};
  size_t from = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      args.emplace_back(reinterpret_cast<const char*>(data) + from, i - from);
      from = i + 1;
    }
  }
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<char*> argv;
  bool has_command = false;
  for (const auto& a : args) {
    storage.push_back(std::make_unique<char[]>(a.size() + 1));
    std::memcpy(storage.back().get(), a.c_str(), a.size() + 1);
    argv.push_back(storage.back().get());
    if (argv.size() > 1 && a.size() >= 2 && a[0] == '-' &&
        (a[1] == 'e' || a[1] == 'E' || a[1] == 'd' || a[1] == 'D')) {
      has_command = true;
    }
  }
  argv.push_back(nullptr);

  if (get_parameters(static_cast<int>(args.size()), argv.data()) != 0) {
    return "get_parameters did not return 0";
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::memcmp(argv[i], args[i].c_str(), args[i].size() + 1) != 0) {
      return "an argument was changed";
    }
  }
  if (cells_per_line < cells_min || cells_per_line > cells_max) {
    return "cells_per_line out of range";
  }
  if (max_size < 1 || max_size > max_size_option_max) return "max_size out of range";
  for (int flag :
       {multiple_input, multiple_output, overwrite, interactive, xx_set, table_output, ext_set}) {
    if (flag != flag_on && flag != flag_off) return "a flag is neither on nor off";
  }
  if ((interactive == flag_off) != has_command) return "interactive does not follow the commands";
  if (multiple_input != multiple_output) return "-M set only one of merging and splitting";
  if (ext_set && !table_output) return "-R without the table block";
  return "";
}

// recovery_packets: the bytes as recovery files are read (PAR 2.0 packets among other bytes),
// no setup byte. Checked besides crashes: once the main packet is known every recovery
// slice is of its slice size and no exponent is found twice; a set whose main and file
// description packets were found gives packets again that parse back to the same facts.
inline std::string run_recovery_packets(const uint8_t* data, size_t size) {
  Par2Found found;
  par2_parse(data, size, found);
  for (size_t i = 0; i < found.recovery.size(); ++i) {
    if (found.main && found.recovery[i].data.size() != found.set.slice_size) {
      return "a recovery slice is not of the slice size";
    }
    for (size_t j = 0; j < i; ++j) {
      if (found.recovery[j].exponent == found.recovery[i].exponent) return "an exponent twice";
    }
  }
  if (!found.main || !found.file_description) return "";
  const std::string again = par2_index_file(found.set);
  Par2Found back;
  par2_parse(again.data(), again.size(), back);
  if (!back.main || !back.file_description || !back.slice_checksums || back.skipped != 0) {
    return "the packets built from a parsed set do not parse";
  }
  const Par2Set& a = found.set;
  const Par2Set& b = back.set;
  if (a.slice_size != b.slice_size || a.name != b.name || a.size != b.size || a.md5 != b.md5 ||
      a.head_md5 != b.head_md5 || a.file_id != b.file_id || a.set_id != b.set_id ||
      a.slices != b.slices) {
    return "the packets built from a parsed set tell other facts";
  }
  return "";
}

// The sections an index found, with places taken relative to `shift` bytes and `lines`
// lines of filler in front, for comparing two scans of the same text.
inline std::string index_summary(const Index& index, int64_t shift, int64_t lines) {
  std::string out;
  for (const IndexedSection& s : index.sections()) {
    out += std::to_string(s.start - shift) + "-" + std::to_string(s.end - shift) + " @" +
           std::to_string(s.first_line - lines) + " " + std::to_string(static_cast<int>(s.kind)) +
           " " + std::to_string(s.number) + "/" + std::to_string(s.total) + " " +
           std::string(index.name(s.name)) + "|" + std::string(index.name(s.begin_name)) + " " +
           std::to_string(s.end_cut) + std::to_string(s.peer_end) + std::to_string(s.has_begin) +
           std::to_string(s.table_block) + std::to_string(s.table_complete) + " " +
           std::to_string(s.first_count) + ":" + std::to_string(s.first_length) + " " +
           std::to_string(s.size_header) + " " + std::to_string(s.end_lines) + " " +
           std::to_string(s.hash);
    for (const EndCandidate& e : s.ends) {
      out += " " + std::to_string(e.offset < 0 ? -1 : e.offset - shift) + "@" +
             std::to_string(e.offset < 0 ? 0 : e.line - lines) + ":" + std::to_string(e.length) +
             (e.crc_follows ? "c" + std::to_string(e.crc) : "");
    }
    out += "\n";
  }
  return out;
}

// What must hold of any index: sections in the order of the pile, none overlapping, each
// inside its operand with its "end" lines inside it.
inline std::string check_index(const Index& index, int64_t size) {
  int64_t last_end = 0, last_line = 0;
  for (const IndexedSection& s : index.sections()) {
    if (s.start < last_end || s.end <= s.start || s.end > size) return "a section out of place";
    if (s.first_line <= last_line) return "line numbers out of order";
    if (s.kind == SectionKind::own && (s.number < 1 || s.name == no_name))
      return "own section without its fields";
    if (s.has_begin && (s.begin_name == no_name || s.begin_line < s.first_line))
      return "begin line out of place";
    for (const EndCandidate& e : s.ends) {
      if (e.offset >= 0 && (e.offset < s.start || e.offset >= s.end || e.line < s.first_line))
        return "an end line outside its section";
    }
    last_end = s.end;
    last_line = s.first_line;
  }
  return "";
}

// The assembly index of a pile read as one operand, and its runs. Setup byte: bit 0 the
// xxencode table at the start, bit 1 filler lines in front placed by the second byte, so
// that the pile straddles the end of the first stream buffer; the scan must then find the
// same sections, moved by the filler alone. Bits 2-4: the pile read again in 2 to 8 parts
// on as many threads, which must find the same sections. Every run's texts are formed.
inline std::string run_index(const uint8_t* data, size_t size) {
  if (size < 2) return "";
  const bool xx = data[0] & 1;
  const bool filled = data[0] & 2;
  const std::string filler = filled ? buffer_filler(data[1]) : "";
  data += 2;
  size -= 2;
  reset_state(xx);
  Workspace& ws = Workspace::get();
  ws.clear();
  const std::string pile = ws.path("pile");
  std::string text = filler;
  text.append(reinterpret_cast<const char*>(data), size);
  if (!write_whole_file(pile, reinterpret_cast<const uint8_t*>(text.data()), text.size()))
    return "could not write the pile";
  Index index;
  if (index.add_file(pile.c_str()) != Index::Read::done) return "the pile could not be read";
  const int64_t stored = static_cast<int64_t>(text.size());
  if (std::string problem = check_index(index, stored); !problem.empty()) return problem;
  if (filled) {
    if (!write_whole_file(pile, data, size)) return "could not write the pile";
    Index alone;
    if (alone.add_file(pile.c_str()) != Index::Read::done) return "the pile could not be read";
    const auto lines = static_cast<int64_t>(std::count(filler.begin(), filler.end(), '\n'));
    if (index_summary(index, static_cast<int64_t>(filler.size()), lines) !=
        index_summary(alone, 0, 0))
      return "the filler in front changed the sections found";
  }
  if (const unsigned parts = (data[-2] >> 2) & 7; parts > 0) {
    Index in_parts;
    if (in_parts.add_file(pile.c_str(), parts + 1) != Index::Read::done)
      return "the pile could not be read in parts";
    if (filled) {  // the pile alone is in the file now
      Index alone;
      alone.add_file(pile.c_str());
      if (index_summary(in_parts, 0, 0) != index_summary(alone, 0, 0))
        return "the parts found other sections than the whole scan";
    } else if (index_summary(in_parts, 0, 0) != index_summary(index, 0, 0)) {
      return "the parts found other sections than the whole scan";
    }
  }
  const std::vector<Run> runs = group_runs(index);
  std::vector<bool> kept(index.sections().size(), false);
  for (const Run& run : runs) {
    if (run.sections.empty()) return "a run without sections";
    for (const uint32_t i : run.sections) {
      if (i >= kept.size() || kept[i]) return "a section kept twice or out of range";
      kept[i] = true;
    }
    const std::string line = list_line(index, run);
    if (line.empty() || (run.verdict == RunVerdict::complete) != run_failure(index, run).empty())
      return "a run without its line";
    for (const char c : line) {
      if (static_cast<unsigned char>(c) < ' ' || c == 127) return "a control character in a line";
    }
  }
  return "";
}

// The assembly (`assemble`, the long form's decode) over a pile in the workspace. Setup
// byte bit 0: a valid run of the program's own (bit 1 -X, bit 2 -T; then the cells, the
// section size, a shuffle seed and the bytes), split by `encode_file`, its sections put
// into one mailbox in a shuffled order (and one of them doubled), which must give back
// exactly the bytes it was made from; with bit 3 the run is sent with recovery sections
// (20 to 100 percent, from the shuffle seed) and fewer data sections than recovery
// sections are left out of the mailbox, which must give the bytes back all the same;
// otherwise the rest is the pile itself (bit 1 the xxencode table to start with), which
// must fail or decode without a crash, nothing written outside the workspace and the pile
// unchanged.
inline std::string run_assemble(const uint8_t* data, size_t size) {
  if (size < 1) return "";
  const uint8_t setup = data[0];
  Workspace& ws = Workspace::get();
  ws.clear();
  auto settings = [&] {
    reset_state(setup & 2);
    overwrite = flag_on;
  };
  const std::string pile = ws.path("pile");
  if ((setup & 1) == 0) {
    if (!write_whole_file(pile, data + 1, size - 1)) return "could not write the pile";
    settings();
    int rc;
    {
      InWorkspace here;
      rc = assemble({{"pile"}}, nullptr, (setup & 4) != 0);
    }
    reset_state(false);
    std::string after;
    if (rc != 0 && rc != 1) return "the assembly returned " + std::to_string(rc);
    if (!read_whole_file(pile, after) || after.size() != size - 1 ||
        std::memcmp(after.data(), data + 1, size - 1) != 0)
      return "the pile changed";
    if (!ws.nothing_escaped()) return "a file was written outside the workspace";
    return "";
  }
  if (size < 5) return "";
  const int cells = 1 + data[1] % cells_max;
  const int32_t section_size = 1 + ((data[2] << 8) | data[3]) % 4096;
  uint64_t seed = data[4] | 1U;
  data += 5;
  size -= 5;
  const std::string name = "in.bin";
  if (!write_whole_file(ws.path(name), data, size)) return "could not write " + name;
  settings();
  multiple_output = flag_on;
  table_output = setup & 4 ? flag_on : flag_off;
  cells_per_line = cells;
  max_size = section_size;
  auto last_section = std::make_unique<char[]>(name_buffer_size);
  last_section[0] = '\0';
  const bool recovery = (setup & 8) != 0;
  const int percent = 20 + static_cast<int>(seed % 81);
  if (recovery && (size == 0 || recovery_lines(cells, section_size, name.size()) == 0)) {
    reset_state(false);
    return "";  // no slice fits: a usage error of the command line
  }
  write_crc_line = recovery ? flag_on : flag_off;
  int rc;
  {
    InWorkspace here;
    rc = recovery ? encode_with_recovery(name.c_str(), last_section.get(), percent)
                  : encode_file(name.c_str(), last_section.get());
  }
  if (rc != 0) return "the encode failed";
  ::unlink(ws.path(name).c_str());
  // The sections in a shuffled order, one a message, the one in front doubled at the end.
  std::vector<std::string> sections;
  auto take = [&](const std::string& prefix) {
    size_t taken = 0;
    for (int i = 1;; ++i) {
      std::string section;
      const std::string file = ws.path(prefix + std::to_string(i));
      if (!read_whole_file(file, section)) break;
      ::unlink(file.c_str());
      sections.push_back(section);
      ++taken;
    }
    return taken;
  };
  const size_t data_sections = take("in.");
  if (sections.empty()) return "the split wrote no section";
  if (recovery) {
    const size_t recovery_sections = take("in.r");
    if (take("in.p") == 0 || recovery_sections == 0) return "no recovery sections";
    // Up to one fewer data sections than recovery sections lost on the way.
    size_t lost = recovery_sections - 1;
    for (size_t i = 0; i < lost && i < data_sections; ++i)
      sections.erase(sections.begin() + static_cast<long>((seed * (i + 1)) % (data_sections - i)));
  }
  for (size_t i = sections.size() - 1; i > 0; --i) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    std::swap(sections[i], sections[seed % (i + 1)]);
  }
  sections.push_back(sections.front());
  std::string box;
  for (const std::string& section : sections)
    box += "From a@example.org Sat Jan  2 10:00:00 2027\nSubject: part\n\n" + section + "\n";
  if (!write_whole_file(pile, reinterpret_cast<const uint8_t*>(box.data()), box.size()))
    return "could not write the pile";
  settings();
  {
    InWorkspace here;
    rc = assemble({{"pile"}}, nullptr, false);
  }
  reset_state(false);
  std::string written;
  if (rc != 0) return "the assembly of a shuffled run failed";
  if (!read_whole_file(ws.path(name), written)) return "the assembly left no output";
  if (written.size() != size || (size > 0 && std::memcmp(written.data(), data, size) != 0))
    return "the assembly gave " + std::to_string(written.size()) + " bytes, not the " +
           std::to_string(size) + " encoded";
  return "";
}

}  // namespace veldor_fuzz
