// The decoder's reading rules: the begin line, the excess of the first data line, the
// data-line filter with the checks of the program's own frame, and the size of the input.
#include "decoder/reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "base/console.h"
#include "base/names.h"
#include "base/settings.h"
#include "decoder/frame.h"
#include "format/tables.h"
#include "platform/file_facts.h"
#include "platform/measure.h"
#include "platform/pool.h"
#include "platform/workers.h"

namespace veldor {
namespace {

// The reader's texts.
constexpr const char* no_begin_message = "Unable to find begin line!\n";
constexpr const char* bad_count_message = "Bad count byte!\n";

bool starts_with(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

bool is_blank(unsigned char c) { return std::isspace(c) != 0; }
bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// A line's text (its characters before the newline) without trailing blanks and tabs.
std::string_view trimmed(const unsigned char* p, size_t chars) {
  std::string_view text(reinterpret_cast<const char*>(p), chars);
  while (!text.empty() && is_space_or_tab(text.back())) text.remove_suffix(1);
  return text;
}

// A fixed line of the layout without its newline.
std::string_view without_newline(const char* text) {
  std::string_view s(text);
  return s.substr(0, s.size() - 1);
}

// Reads the decimal digits at the start of `text` (1 to 18 of them) into value.
bool take_number(std::string_view& text, int64_t& value) {
  size_t n = 0;
  value = 0;
  while (n < text.size() && n < 18 && text[n] >= '0' && text[n] <= '9')
    value = value * 10 + (text[n++] - '0');
  if (n == 0 || (n < text.size() && text[n] >= '0' && text[n] <= '9')) return false;
  text.remove_prefix(n);
  return true;
}

}  // namespace

bool section_line_fields(std::string_view text, SectionFields& fields) {
  text.remove_suffix(banner_mark.size());
  const size_t at = text.rfind(section_word);
  if (at == std::string_view::npos) return false;
  std::string_view name = text.substr(0, at);
  while (!name.empty() && is_space_or_tab(name.back())) name.remove_suffix(1);
  std::string_view rest = text.substr(at + section_word.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!take_number(rest, fields.number) || rest.empty() || rest.front() != '/') return false;
  rest.remove_prefix(1);
  if (!take_number(rest, fields.total)) return false;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!rest.empty()) return false;
  fields.name = name;
  return true;
}

FrameLine frame_line(std::string_view text) {
  if (text == without_newline(begin_cut_line)) return FrameLine::begin_cut;
  if (text == without_newline(end_cut_line)) return FrameLine::end_cut;
  if (text.ends_with(banner_mark)) return FrameLine::section_line;
  return FrameLine::none;
}

int64_t size_header_number(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' &&
         text[text.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0 || digits > 18) return -1;
  std::string_view number = text.substr(text.size() - digits);
  text.remove_suffix(digits);
  if (!text.ends_with(decoded_size_mark)) return -1;
  int64_t value = 0;
  take_number(number, value);
  return value;
}

int64_t value_after_mark(std::string_view text, std::string_view mark, bool hex) {
  auto is_digit = [hex](char c) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
  };
  size_t digits = 0;
  while (digits < text.size() && is_digit(text[text.size() - 1 - digits])) ++digits;
  if (digits == 0 || digits > 18 || (hex && digits != crc_digits)) return -1;
  const std::string_view number = text.substr(text.size() - digits);
  text.remove_suffix(digits);
  if (!text.ends_with(mark)) return -1;
  int64_t value = 0;
  for (const char c : number) {
    const int d = c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    value = value * (hex ? 16 : 10) + d;
  }
  return value;
}

namespace {

// The fields of a section line whose text (trimmed) ends with the banner; a piece of a
// line is never longer than a line buffer, nor is the name field in it.
SectionLine section_fields(std::string_view text) {
  SectionLine fields;
  SectionFields found;
  if (!section_line_fields(text, found)) return fields;
  fields.number = found.number;
  fields.total = found.total;
  std::memcpy(fields.name, found.name.data(), found.name.size());
  fields.name[found.name.size()] = '\0';
  fields.valid = true;
  return fields;
}

// Notes a frame line of kind `kind` in `frame`; true when the line is one.
bool note_frame_line(SectionFrame& frame, FrameLine kind, std::string_view text) {
  switch (kind) {
    case FrameLine::begin_cut:
      frame.in_data = frame.open_cut = frame.after_begin_cut = true;
      return true;
    case FrameLine::end_cut:
      frame.in_data = frame.open_cut = false;
      frame.section_data = frame.seen_part_line = false;
      frame.damaged_line = 0;
      return true;
    case FrameLine::section_line:
      if (!frame.found_data) {
        frame.seen_section_line = true;
        frame.counting = section_fields(text);
      } else if (!frame.in_data) {
        frame.seen_part_line = true;
        frame.part_line = section_fields(text);
      }
      return true;
    case FrameLine::none:
      return false;
  }
  return false;
}

bool note_frame_line(SectionFrame& frame, std::string_view text) {
  return note_frame_line(frame, frame_line(text), text);
}

// The decoded size of a size header line (read whole, newline included), or -1.
int64_t size_header_value(const char* line) {
  std::string_view text(line);
  if (text.empty() || text.back() != '\n') return -1;
  text.remove_suffix(1);
  return size_header_number(text);
}

// True when a line's text (trimmed) is shaped as one of the frame lines that begin with
// the file's name: a section line, a size header, a checksum line. None of them is the
// header of a table block, whatever the name (D52).
bool named_frame_text(std::string_view text) {
  return text.ends_with(banner_mark) || value_after_mark(text, decoded_size_mark, false) >= 0 ||
         value_after_mark(text, decoded_crc_mark, true) >= 0;
}

// The last characters of a line before its trailing blanks, as many as the frame's marks
// need, gathered across its pieces.
class LineTail {
 public:
  void add(const char* piece, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const char c = piece[i];
      if (is_space_or_tab(c)) {
        blanks_[blank_count_++ % keep] = c;
        continue;
      }
      // The blanks before it stand inside the line (no mark holds more than `keep`).
      for (size_t b = blank_count_ - std::min(blank_count_, keep); b < blank_count_; ++b)
        push(blanks_[b % keep]);
      blank_count_ = 0;
      push(c);
    }
  }
  std::string_view view() const { return {text_, size_}; }

 private:
  static constexpr size_t keep = 64;
  void push(char c) {
    if (size_ == sizeof text_) {
      std::memmove(text_, text_ + keep, keep);
      size_ = keep;
    }
    text_[size_++] = c;
  }
  char text_[2 * keep] = {};
  size_t size_ = 0;
  char blanks_[keep] = {};  // the last of the blanks after text_, in a ring
  size_t blank_count_ = 0;
};

// Reads the pieces of a line on to its end, the one in `line` first, gathering its tail;
// every piece after the first counts as a line when `count` is set. False when a read
// failed.
bool read_line_tail(Stream& infile, char* line, LineTail& tail, bool count) {
  for (;;) {
    const size_t length = std::strlen(line);
    const bool whole = length > 0 && line[length - 1] == '\n';
    tail.add(line, whole ? length - 1 : length);
    if (whole || length < static_cast<size_t>(line_read_limit - 1)) return true;
    const Piece next = read_piece(infile, line);
    if (next == Piece::read_failed) return false;
    if (next == Piece::end_of_file) return true;
    if (count) ++line_count;
  }
}

// Whether the line of which `piece` is a piece cut by the read limit is, read to its end,
// a frame line that begins with the name (named_frame_text); reads on, and comes back to
// where it was. 1 or 0, or line_read_error.
int long_line_is_frame(Stream& infile, const char* piece) {
  const int64_t at = infile.tell();
  char line[line_buffer_size];
  std::strcpy(line, piece);
  LineTail tail;
  if (!read_line_tail(infile, line, tail, false) || infile.seek(at, SEEK_SET) != 0)
    return line_read_error;
  return named_frame_text(tail.view()) ? 1 : 0;
}

// What the search makes of one line it read.
enum class Verdict { data, end, skip, table_block, section, cut_short, damaged };

// The expected length of a line whose count character is c.
int64_t expected_length(unsigned char c) { return data_line_length(lookup(c)); }

// A line that begins with "end" is a data line when "e" is in the table and the line
// has the length of a data line for it.
bool is_end_line(const unsigned char* p, size_t length, int line_excess) {
  const size_t end_length = std::strlen(end_prefix);
  if (length < end_length || std::memcmp(p, end_prefix, end_length) != 0) return false;
  return lookup('e') == not_in_table ||
         static_cast<int64_t>(length) != expected_length('e') + line_excess;
}

// Merging, notes a line that the length rule passed over inside a section's data when it
// looks like a data line damaged on the way (D50): it holds something other than blanks,
// only characters of the table in use, and is at least half as long as the section's first
// data line. Mail text holds other characters, or is short.
void note_damage(SectionFrame& frame, const unsigned char* p, size_t chars, size_t length) {
  if (!frame.section_data || frame.damaged_line != 0 ||
      2 * static_cast<int64_t>(length) < frame.first_length)
    return;
  bool text = false;
  for (size_t i = 0; i < chars; ++i) {
    if (lookup(p[i]) == not_in_table) return;
    text |= !is_space_or_tab(static_cast<char>(p[i]));
  }
  if (text) frame.damaged_line = line_count;
}

// Merging, the frame's judgement of a line: skip for a frame line, or any line after an
// END cut line; a table block right after a BEGIN cut line; once the file's data have
// begun, a BEGIN cut line begins a section of its own after an END cut line, and is a
// section cut short after data lines (D49). Data otherwise.
Verdict judge_frame(SectionFrame& frame, std::string_view text) {
  const bool after_begin_cut = frame.after_begin_cut;
  frame.after_begin_cut = false;
  const FrameLine kind = frame_line(text);
  if (kind == FrameLine::begin_cut && frame.found_data && frame.section_data)
    return Verdict::cut_short;
  const bool new_section = kind == FrameLine::begin_cut && frame.found_data && !frame.in_data;
  if (note_frame_line(frame, kind, text) || !frame.in_data) {
    if (!new_section) return Verdict::skip;
    frame.first_length = frame.damaged_line = 0;
    return Verdict::section;
  }
  if (after_begin_cut && text == table_header) return Verdict::table_block;
  return Verdict::data;
}

// Judges one line as the data-line search does: `chars` counts its characters before the
// newline, `length` those read, newline included.
Verdict judge_line(SectionFrame& frame, const unsigned char* p, size_t chars, size_t length,
                   int line_excess) {
  if (multiple_input) {
    // The frame is never data; after an END cut line nothing is, up to the next
    // BEGIN cut line; a table block right after a BEGIN cut line is passed over.
    if (const Verdict v = judge_frame(frame, trimmed(p, chars)); v != Verdict::data) return v;
  }
  if (is_end_line(p, length, line_excess)) {
    frame.found_data = true;
    frame.end_line_whole = length > chars;
    return Verdict::end;
  }
  if (multiple_input) {
    if (static_cast<int64_t>(length) != expected_length(p[0]) + line_excess) {
      note_damage(frame, p, chars, length);
      return Verdict::skip;
    }
    if (frame.damaged_line != 0) return Verdict::damaged;
    frame.section_data = true;
    if (frame.first_length == 0) frame.first_length = static_cast<int64_t>(length);
  }
  frame.found_data = true;
  return Verdict::data;
}

// Passes over the characters of a table block, as read_charset would gather them,
// without loading it. False when a read failed.
bool pass_table_block(Stream& infile) {
  unsigned char gathered[table_size];
  return gather_charset(infile, gathered) != Gather::read_failed;
}

// The search goes on to the next line.
constexpr int read_on = line_damaged + 1;

// What the search does with a line judged: line_data, line_end, read_on (a table block
// passed over, or a line skipped), line_read_error, or what the frame shows.
int act_on(Verdict verdict, Stream& infile) {
  switch (verdict) {
    case Verdict::data:
      return line_data;
    case Verdict::end:
      return line_end;
    case Verdict::section:
      return line_section;
    case Verdict::cut_short:
      return line_cut_short;
    case Verdict::damaged:
      return line_damaged;
    case Verdict::table_block:
      return pass_table_block(infile) ? read_on : line_read_error;
    case Verdict::skip:
      break;
  }
  return read_on;
}

// Reads a begin line: the word, an octal mode, then the name, which is the rest of the
// line after the mode and the blanks that follow it, trailing blanks removed (D41). What
// follows the name's last "/" or "\" is collected into newfilename, also across the
// pieces of a begin line longer than one read; every piece of it is consumed and counts as
// a line so that the first data line is the line after it. 1 for a begin line, 0 when the
// line has no mode or no name (then it is no begin line), line_read_error.
int parse_begin_line(char* line, Stream& infile, char* newfilename) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line) + std::strlen("begin");
  while (is_blank(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '7') return 0;
  while (*p >= '0' && *p <= '7') ++p;
  bool named = false;  // the rest holds more than blanks
  size_t len = 0;      // characters of the last component, held or not
  size_t kept = 0;     // of them, up to the last that is no blank
  for (;;) {
    for (; *p != '\0' && *p != '\n'; ++p) {
      const bool blank = is_space_or_tab(static_cast<char>(*p));
      if (!named && blank) continue;
      named = true;
      if (*p == '/' || *p == '\\') {
        len = kept = 0;  // only the last component of a path is ever used
        continue;
      }
      if (len <= name_max) newfilename[len] = static_cast<char>(*p);
      ++len;
      if (!blank) kept = len;
    }
    // The line runs on into the next piece only when this piece was cut by the read limit.
    const size_t piece = std::strlen(line);
    if (piece < static_cast<size_t>(line_read_limit - 1) || line[piece - 1] == '\n') break;
    const Piece next = read_piece(infile, line);
    if (next == Piece::read_failed) return line_read_error;
    if (next == Piece::end_of_file) break;
    ++line_count;
    p = reinterpret_cast<const unsigned char*>(line);
  }
  if (!named) return 0;
  // A name over the limit is held one character past it, so that it is refused.
  newfilename[std::min(kept, name_max + 1)] = '\0';
  return 1;
}

// 1 when the line of which `line` holds a piece is a frame line that begins with the
// file's name (named_frame_text): judged from the piece when it ends the line, else by
// reading on to the line's end and coming back. 0 when not, line_read_error.
int named_frame_line(Stream& infile, const char* line) {
  const size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n')
    return named_frame_text(trimmed(reinterpret_cast<const unsigned char*>(line), length - 1)) ? 1
                                                                                               : 0;
  if (length < static_cast<size_t>(line_read_limit - 1)) return 0;  // the file's last line
  return long_line_is_frame(infile, line);
}

}  // namespace

bool frame_may_pass_as_data() { return lookup(' ') != not_in_table && lookup('e') != not_in_table; }

int get_outfilename(char* newfilename, Stream& infile, SectionFrame& frame) {
  char line[line_buffer_size];
  bool line_start = true;  // the piece read begins a line
  for (;;) {
    const Piece piece = read_piece(infile, line);
    if (piece == Piece::read_failed) return line_read_error;
    if (piece == Piece::end_of_file) {
      report(0, "%s", no_begin_message);
      return -1;
    }
    ++line_count;
    // The section line, the size header and the checksum line begin with the file's name,
    // which may begin "table" (D52) or, with blanks, "begin " (D41): none of them is a
    // table block's header, nor, outside the cut lines, where the begin line stands in
    // the program's own files, the begin line.
    const bool table = starts_with(line, table_header);
    const bool begin = starts_with(line, begin_prefix);
    const int frame_text = table || (begin && !frame.open_cut) ? named_frame_line(infile, line) : 0;
    if (frame_text == line_read_error) return line_read_error;
    if (begin && frame_text == 0) {
      const int found = parse_begin_line(line, infile, newfilename);
      if (found == line_read_error) return line_read_error;
      if (found == 1) {
        // The data begin here, whatever stood before: section lines after the begin line
        // do not count, and an END cut line before it does not hide them.
        frame.found_data = true;
        frame.in_data = true;
        frame.after_begin_cut = false;
        return 0;
      }
    }
    const size_t length = std::strlen(line);
    note_frame_line(
        frame, trimmed(reinterpret_cast<const unsigned char*>(line), chars_before_newline(line)));
    const int64_t size = size_header_value(line);
    // The size header begins with the file's name too, unindented when the name is long.
    if (line_start && size >= 0) frame.size_header = size;
    line_start = length > 0 && line[length - 1] == '\n';
    if (table && frame_text == 0) {
      // A bad block is passed over, and fails the decode at its end.
      if (read_charset(infile) != 0) frame.table_failed = true;
      if (infile.error()) return line_read_error;
    }
  }
}

int get_excess(Stream& infile, char* indata) {
  const Piece piece = read_piece(infile, indata);
  if (piece == Piece::read_failed) return line_read_error;
  if (piece == Piece::end_of_file) return -1;
  const unsigned char count = static_cast<unsigned char>(indata[0]);
  int n = lookup(count);
  if (n == not_in_table) n = check_xx(count);
  if (n == not_in_table) {
    report(0, "%s", bad_count_message);
    return -1;
  }
  const int64_t length = static_cast<int64_t>(std::strlen(indata));
  const int64_t elength = data_line_length(n);
  return length > elength ? static_cast<int>(length - elength) : 0;
}

int find_good_data_line(Stream& infile, char* indata, int line_excess, SectionFrame& frame) {
  for (;;) {
    const Piece piece = read_piece(infile, indata);
    if (piece == Piece::read_failed) return line_read_error;
    if (piece == Piece::end_of_file) return line_eof;
    ++line_count;
    const auto* p = reinterpret_cast<const unsigned char*>(indata);
    const Verdict verdict = judge_line(frame, p, chars_before_newline(indata), std::strlen(indata),
                                       line_excess);
    if (const int rc = act_on(verdict, infile); rc != read_on) return rc;
  }
}

void note_first_data_line(SectionFrame& frame, size_t length) {
  frame.section_data = true;
  frame.first_length = static_cast<int64_t>(length);
}

int read_checksum_line(Stream& infile, const SectionFrame& frame, uint32_t& crc) {
  char line[line_buffer_size];
  // An end line longer than one read runs on first: the line after it is what counts.
  for (bool skip = !frame.end_line_whole;; skip = false) {
    const Piece piece = read_piece(infile, line);
    if (piece == Piece::read_failed) return line_read_error;
    if (piece == Piece::end_of_file) return 0;
    ++line_count;
    LineTail tail;
    if (!read_line_tail(infile, line, tail, true)) return line_read_error;
    if (skip) continue;
    const int64_t value = value_after_mark(tail.view(), decoded_crc_mark, true);
    if (value < 0) return 0;
    crc = static_cast<uint32_t>(value);
    return 1;
  }
}

size_t chars_before_newline(const char* indata) {
  size_t len = std::strlen(indata);
  return len > 0 && indata[len - 1] == '\n' ? len - 1 : len;
}

int next_data_line(Stream& infile, char* indata, int line_excess, SectionFrame& frame,
                   const unsigned char*& line, size_t& chars) {
  for (;;) {
    size_t stored, length;
    const unsigned char* p = infile.peek_line(line_read_limit, stored, length);
    if (!p) {
      const int rc = find_good_data_line(infile, indata, line_excess, frame);
      line = reinterpret_cast<const unsigned char*>(indata);
      chars = chars_before_newline(indata);
      return rc;
    }
    infile.consume(stored);
    ++line_count;
    const int rc = act_on(judge_line(frame, p, length - 1, length, line_excess), infile);
    if (rc == line_data) {
      line = p;
      chars = length - 1;
    }
    if (rc != read_on) return rc;
  }
}

namespace {

// The stored size of section file `index` of the run whose first name is `first_name`;
// -1 when it can't be opened for reading or is no regular file. For the measures on
// worker threads: a name that is no regular file is not even opened.
int64_t section_size(const char* first_name, int64_t index) {
  char name[name_buffer_size];
  if (!section_name(first_name, index, name) || !entry_is_regular(name)) return -1;
  return readable_file_size(name);
}

}  // namespace

int64_t get_size(char* filename, SectionSizes* sizes) {
  if (!multiple_input) return readable_file_size(filename);
  // The first files one by one; a longer run is measured on worker threads from there.
  constexpr int64_t measured_alone = 64;
  int64_t total = 0;
  SectionSizes measured;
  for (int64_t i = 1; i <= measured_alone; ++i) {
    if (!set_section_number(filename, i)) break;
    const int64_t size = readable_file_size(filename);
    if (size < 0) break;
    total += size;
    measured.files = i;
    measured.largest = std::max(measured.largest, size);
  }
  if (measured.files == measured_alone) {
    const Measures rest = measure_in_parallel(
        measured_alone + 1, std::min(usable_processors(), 16U),
        [filename](int64_t index) { return section_size(filename, index); });
    total += rest.total;
    measured.files += rest.files;
    measured.largest = std::max(measured.largest, rest.largest);
    // Where the jobs stopped, this thread goes on as the one-thread run measures: a file a
    // job could not open (no descriptor or memory left beside the others) is measured here.
    for (int64_t i = measured.files + 1; set_section_number(filename, i); ++i) {
      const int64_t size = readable_file_size(filename);
      if (size < 0) break;
      total += size;
      measured.files = i;
      measured.largest = std::max(measured.largest, size);
    }
  }
  if (sizes != nullptr) *sizes = measured;
  return total;
}

}  // namespace veldor
