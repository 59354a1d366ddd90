// The assembly index: one pass over each operand of a pile of text that finds every
// section in it, the program's own and peers', and keeps where it stands and what its
// frame says.
#include "decoder/index.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "base/names.h"
#include "base/settings.h"
#include "decoder/frame.h"
#include "format/layout.h"
#include "platform/pool.h"
#include "platform/workers.h"

namespace veldor {
namespace {

// Lines are gathered whole up to this many characters; of a longer one only its start is
// kept, and it plays no part in the frame but as a line that begins "end".
constexpr size_t gathered_max = 64 * 1024;
static_assert(gathered_max >= static_cast<size_t>(line_read_limit));

bool is_space_or_tab(unsigned char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space_or_tab(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// ---- Hashes ----------------------------------------------------------------------------

uint64_t mix(uint64_t x) {
  x *= 0xff51afd7ed558ccdULL;
  return x ^ (x >> 32);
}

// 64 by 64 bits to 128, folded. (GCC and Clang have the 128-bit type on every 64-bit
// target the program is built for.)
__extension__ using uint128 = unsigned __int128;
uint64_t folded_product(uint64_t a, uint64_t b) {
  const uint128 product = static_cast<uint128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t word_at(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The first n bytes (0 to 8) of a word loaded from memory, the rest zero.
uint64_t first_bytes(uint64_t word, size_t n) {
  if (n >= 8) return word;
  if (n == 0) return 0;
  const uint64_t bits = 8 * n;
  if constexpr (std::endian::native == std::endian::little) return word & (~0ULL >> (64 - bits));
  return word & (~0ULL << (64 - bits));
}

// A word's bytes that equal the byte c, as their top bits (SWAR).
uint64_t bytes_equal(uint64_t word, unsigned char c) {
  constexpr uint64_t ones = 0x0101010101010101ULL, tops = 0x8080808080808080ULL;
  const uint64_t x = word ^ (ones * c);
  return (x - ones) & ~x & tops;
}

// Hashes read whole 16-byte blocks, the last one past the text: a text must be followed
// by this many readable bytes (the stream buffer's slack, the scratch buffer's own).
constexpr size_t hash_reads_past = 16;
static_assert(Stream::read_slack >= hash_reads_past);

// The hash of a line's text, and whether it holds a CR: each 16 bytes folded on their own
// with a key of their place, so that the products do not wait for one another.
uint64_t text_hash(const unsigned char* p, size_t n, bool& has_cr) {
  constexpr uint64_t k0 = 0xa0761d6478bd642fULL, k1 = 0xe7037ed1a0b428dbULL,
                     k2 = 0x8ebc6af09c88c6e3ULL, k3 = 0x589965cc75374cc3ULL;
  uint64_t h = n * k3;
  uint64_t key = k0;
  uint64_t cr = 0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16, key += k2) {
    const uint64_t a = word_at(p + i), b = word_at(p + i + 8);
    cr |= bytes_equal(a, '\r') | bytes_equal(b, '\r');
    h ^= folded_product(a ^ key, b ^ key ^ k1);
  }
  const size_t rest = n - i;
  const uint64_t a = first_bytes(word_at(p + i), rest);
  const uint64_t b = rest > 8 ? first_bytes(word_at(p + i + 8), rest - 8) : 0;
  // The bytes past the text are zero now, never a CR; and a flag set by the borrow of
  // this test stands only above a true one.
  cr |= bytes_equal(a, '\r') | bytes_equal(b, '\r');
  h ^= folded_product(a ^ key ^ k3, b ^ key ^ k1);
  has_cr = cr != 0;
  return folded_product(h ^ k0, n ^ k1) | 1;
}

// A section's hash takes its lines' hashes in order.
uint64_t add_line_hash(uint64_t section, uint64_t line) { return mix(section ^ line) + 1; }

constexpr uint64_t fnv_basis = 0xcbf29ce484222325ULL;
constexpr uint64_t fnv_prime = 0x100000001b3ULL;

// ---- Lines the index recognises besides the reader's frame ------------------------------

bool begins(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// The encoded-size line below the size header: "... encoded size: N (approximate)".
bool is_encoded_size_line(std::string_view text) {
  constexpr std::string_view tail = " (approximate)";
  if (!text.ends_with(tail)) return false;
  text.remove_suffix(tail.size());
  return value_after_mark(text, "encoded size: ", false) >= 0;
}

// A checksum line (D51), trimmed: its text ends in ":  decoded crc32: " and 8 hex digits.
bool checksum_value(std::string_view text, uint32_t& crc) {
  const int64_t value = value_after_mark(text, decoded_crc_mark, true);
  if (value < 0) return false;
  crc = static_cast<uint32_t>(value);
  return true;
}

// A begin line: "begin", blanks, an octal mode (a sign allowed), blanks and a name, which
// is the rest of the line with trailing blanks removed (D41). `name` gets its last
// component (D5). False when it has no mode or no name: then it is no begin line.
bool begin_line_name(std::string_view text, std::string_view& name) {
  if (!begins(text, begin_prefix)) return false;
  size_t i = std::strlen("begin");
  auto blank = [&](size_t at) {
    return at < text.size() && std::isspace(static_cast<unsigned char>(text[at]));
  };
  while (blank(i)) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '7') return false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '7') ++i;
  while (blank(i)) ++i;
  std::string_view rest = trimmed(text.substr(std::min(i, text.size())));
  if (rest.empty()) return false;
  name = last_component(rest);
  return true;
}

// The reverse table of 64 characters as build_table builds it, the space rule optional.
bool build_reverse(const unsigned char* chars, bool space_rule,
                   std::array<unsigned char, 256>& reverse) {
  reverse.fill(not_in_table);
  for (int p = 0; p < table_size; ++p) {
    const unsigned char c = chars[p] & 0x7F;
    if (reverse[c] != not_in_table) return false;
    reverse[c] = static_cast<unsigned char>(p);
  }
  if (space_rule && reverse[' '] == not_in_table) reverse[' '] = 0;
  return true;
}

// ---- One line as read ------------------------------------------------------------------

// Made for every line of the pile: no member has a default, so that the record is never
// cleared in one block only to be set; make_line sets every member.
struct Line {
  std::string_view text;  // CRs removed, without its newline (of a long line its start)
  std::string_view trim;  // text without trailing blanks (of a long line, text)
  bool long_line;         // longer than gathered_max: only its start is in `text`
  bool newline;           // it ends with one (the operand's last line may not)
  bool blank;             // nothing but blanks
  bool begin;             // a begin line, naming begin_name
  FrameLine frame;        // what it is of the reader's frame
  size_t length;          // its characters, CRs removed, without the newline
  int64_t offset;         // stored offset of its first byte
  int64_t next;           // stored offset just past it
  int64_t number;         // its line number
  uint64_t hash;          // of its trimmed text; 0 when that is empty
  std::string_view begin_name;
};

Line make_line(std::string_view text, int64_t offset, int64_t next) {
  Line line;
  line.text = text;
  line.long_line = false;
  line.offset = offset;
  line.next = next;
  line.hash = 0;
  line.newline = line.blank = line.begin = false;
  line.frame = FrameLine::none;
  line.length = 0;
  line.number = 0;
  return line;
}

// What the first read of a line delivers, newline counted, up to a NUL: D22's length.
int32_t read_length(const Line& line) {
  size_t first = std::min(line.length + (line.newline ? 1 : 0),
                          static_cast<size_t>(line_read_limit - 1));
  const size_t looked = std::min(first, line.text.size());
  if (const void* nul = looked == 0 ? nullptr : std::memchr(line.text.data(), '\0', looked))
    first = static_cast<size_t>(static_cast<const char*>(nul) - line.text.data());
  return static_cast<int32_t>(first);
}

// The frame line a trimmed text is, looked at only when its ends could make it one.
FrameLine frame_of(std::string_view trim) {
  constexpr size_t cut_length = 61;
  static_assert(std::string_view(begin_cut_line).size() == cut_length + 1);
  static_assert(std::string_view(end_cut_line).size() == cut_length + 1);
  static_assert(banner_mark.back() == 'K');
  if (trim.empty()) return FrameLine::none;
  if (trim.back() != 'K' && !(trim.size() == cut_length && (trim[0] == 'B' || trim[0] == 'E')))
    return FrameLine::none;
  return frame_line(trim);
}

// Sets what a line is, from its text; its hash is the caller's.
void describe(Line& line) {
  line.begin_name = {};
  line.begin = false;
  if (line.long_line) {
    line.trim = line.text;
    line.blank = false;
    line.frame = FrameLine::none;
    return;
  }
  line.trim = trimmed(line.text);
  line.blank = line.trim.empty();
  line.frame = frame_of(line.trim);
  line.begin = !line.text.empty() && line.text[0] == 'b' &&
               begin_line_name(line.text, line.begin_name);
}

}  // namespace

// ---- The scan of one operand -------------------------------------------------------------

// Reads one operand line by line and builds its sections: the lines that may open the
// program's next section (a size header, the encoded-size line, a section line, and blank
// lines among them) are held until a BEGIN cut line confirms them or another line shows
// that they belong to what was there before.
struct IndexScanner {
  IndexScanner(Index& index, uint32_t operand) : index_(index), operand_(operand) {}

  Index::Read run(Stream& in);

 private:
  // Where a section is in its lines.
  enum class Phase { before_begin, first_data, data };
  // A held line, and the blank lines after it.
  struct Held {
    bool present = false;
    std::string text;
    int64_t offset = 0, next = 0, number = 0;
    bool newline = false;
    uint64_t hash = 0;
    int64_t blanks_after = 0;
  };

  // Reading.
  // In the data of a section, where an ordinary line only adds to its hash.
  bool quiet_data() const {
    return in_section_ && phase_ == Phase::data && !after_cut_ && table_got_ < 0 && !last_end_ &&
           !size_.present && !encoded_.present && !section_.present;
  }
  bool data_line(const unsigned char* p, size_t n);
  void in_place(const unsigned char* p, size_t n, int64_t offset, int64_t next);
  void gather(const unsigned char* p, size_t n, int64_t offset);
  void finish_gathered(int64_t next, bool newline);
  void deliver(Line& line, bool newline);

  // The frame.
  void process(const Line& line);
  void hold(Held& held, const Line& line);
  Line held_line(const Held& held) const;
  void flush_held(Held& held);
  void flush_pending();
  Held* last_held();
  void open_own(const Line& begin_cut);
  void start_peer(const Line& line, std::string_view name);
  // Ends the section being read there and starts one of that kind at `start`, line `line`.
  void begin_section(SectionKind kind, int64_t start, int64_t line);
  void close_section(int64_t end);
  void plain(const Line& line);
  void own_line(const Line& line, std::string_view text);
  void peer_line(const Line& line);
  void note_begin(const Line& line, std::string_view name);
  void note_first_data(const Line& line);
  void note_end(const Line& line);
  void start_table();
  void gather_table(const Line& line);
  void add_hash(const Line& line) {
    if (!line.blank) cur_.hash = add_line_hash(cur_.hash, line.hash);
  }

  Index& index_;
  uint32_t operand_;
  int64_t next_line_ = 1;

 public:
  // A scan of a part of an operand (Index::add_file on several threads): lines from
  // stop_at_ on are left to the next part; skip_line_ passes over what is left of the line
  // the part begins in. A probe only looks for the first section that starts where the
  // whole scan would start it too, whatever stood before: found_start_.
  int64_t stop_at_ = INT64_MAX;
  bool skip_line_ = false;
  bool probe_ = false;
  int64_t found_start_ = -1;
  bool reached_end_ = false;  // the scan ended at the operand's end, not at stop_at_
  int64_t lines_read() const { return next_line_ - 1; }

 private:
  bool neutral(const Line& line);
  bool neutral_before_ = false;       // the last line that was not blank was neutral
  bool neutral_prev_ = false;         // the one before the line being read
  bool chain_after_neutral_ = false;  // the held lines came after a neutral line

  // A line gathered across reads, or one with CRs inside it.
  bool partial_ = false;
  size_t gathered_ = 0;  // characters in the scratch buffer
  size_t length_ = 0;    // characters of the line so far, CRs removed
  int64_t partial_offset_ = 0;
  uint64_t fnv_ = fnv_basis;          // a long line's hash, byte by byte ...
  uint64_t fnv_trimmed_ = fnv_basis;  // ... as it stood after its last non-blank
  size_t trimmed_length_ = 0;

  // The section being built.
  bool in_section_ = false;
  IndexedSection cur_;
  Phase phase_ = Phase::data;
  bool after_cut_ = false;                             // the line before was its BEGIN cut line
  std::array<unsigned char, table_size> table_chars_;  // its block's characters so far
  int table_got_ = -1;                // characters of its table block gathered; -1: none open
  EndCandidate* last_end_ = nullptr;  // the line before was this "end" line
  EndRule peer_rule_;

  // Lines that may open the next section of the program's own.
  Held size_, encoded_, section_;
  int64_t size_value_ = -1;
  int64_t held_number_ = 0, held_total_ = 0;
};

Index::Read IndexScanner::run(Stream& in) {
  bool stopped = false;
  while (!stopped) {
    size_t avail;
    const unsigned char* p = in.buffered(avail);
    if (avail == 0) break;
    const int64_t base = in.tell();
    size_t i = 0;
    if (skip_line_) {  // the rest of a line another scan takes
      const void* nl = std::memchr(p, '\n', avail);
      i = nl ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - p) + 1 : avail;
      skip_line_ = nl == nullptr;
    }
    while (i < avail) {
      const auto at = base + static_cast<int64_t>(i);
      if (!partial_ && (at >= stop_at_ || found_start_ >= 0)) {
        stopped = true;
        break;
      }
      const auto* nl = static_cast<const unsigned char*>(std::memchr(p + i, '\n', avail - i));
      const size_t stop = nl ? static_cast<size_t>(nl - p) : avail;
      if (nl && !partial_ && quiet_data() && data_line(p + i, stop - i)) {
        i = stop + 1;
        continue;
      }
      if (nl && !partial_) {
        in_place(p + i, stop - i, at, base + static_cast<int64_t>(stop) + 1);
      } else {
        gather(p + i, stop - i, at);
        if (nl) finish_gathered(base + static_cast<int64_t>(stop) + 1, true);
      }
      i = nl ? stop + 1 : stop;
    }
    if (!stopped) in.consume(avail);
  }
  reached_end_ = !stopped;
  // Stopped at stop_at_, the section open there ends at the next part's first line.
  const int64_t end = stopped && found_start_ < 0 ? stop_at_ : in.tell();
  if (partial_) finish_gathered(end, false);
  flush_pending();
  close_section(end);
  return in.error() ? Index::Read::read_failed : Index::Read::done;
}

// The common line of a section's data, taken in one step: true when the line, whole in the
// buffer, has no part in the frame here and has been counted and hashed. It is one read
// long, ends in no blank, no digit and not the banner's last letter, and begins with none
// of "b", "e", "B" and "E" (begin and end lines, cut lines); when its hash finds a CR inside
// it, it is left to the general path.
bool IndexScanner::data_line(const unsigned char* p, size_t n) {
  const size_t body = n > 0 && p[n - 1] == '\r' ? n - 1 : n;
  constexpr size_t one_read = static_cast<size_t>(line_read_limit - 2);  // and its newline
  if (body == 0 || body > one_read) return false;
  const unsigned char first = p[0], last = p[body - 1];
  if (first == 'b' || first == 'e' || first == 'B' || first == 'E' || last == 'K' ||
      (last >= '0' && last <= '9') || is_space_or_tab(last) || last == '\r')
    return false;
  bool has_cr;
  const uint64_t hash = text_hash(p, body, has_cr);
  if (has_cr) return false;
  cur_.hash = add_line_hash(cur_.hash, hash);
  ++next_line_;
  neutral_before_ = last != ')';  // an encoded-size line ends so
  return true;
}

// A line that lies whole in the buffer: taken in place unless it holds a CR before the
// one of its line end (found while it is hashed), or is too long to gather.
void IndexScanner::in_place(const unsigned char* p, size_t n, int64_t offset, int64_t next) {
  const size_t body = n > 0 && p[n - 1] == '\r' ? n - 1 : n;
  Line line = make_line(std::string_view(reinterpret_cast<const char*>(p), body), offset, next);
  if (body <= gathered_max) {
    describe(line);
    bool has_cr = false;
    if (!line.blank) {
      line.hash = text_hash(reinterpret_cast<const unsigned char*>(line.trim.data()),
                            line.trim.size(), has_cr);
    }
    if (!has_cr) {
      length_ = body;
      deliver(line, true);
      return;
    }
  }
  gather(p, n, offset);
  finish_gathered(next, true);
}

// Adds stored bytes of the line being gathered, CRs dropped.
void IndexScanner::gather(const unsigned char* p, size_t n, int64_t offset) {
  if (!partial_) {
    partial_ = true;
    gathered_ = length_ = trimmed_length_ = 0;
    partial_offset_ = offset;
    fnv_ = fnv_trimmed_ = fnv_basis;
  }
  unsigned char* scratch = index_.scratch_.get();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == '\r') continue;
    if (gathered_ < gathered_max) scratch[gathered_++] = c;
    // Every line is hashed this way too until it proves short enough to hash whole.
    fnv_ = (fnv_ ^ c) * fnv_prime;
    ++length_;
    if (!is_space_or_tab(c)) {
      fnv_trimmed_ = fnv_;
      trimmed_length_ = length_;
    }
  }
}

void IndexScanner::finish_gathered(int64_t next, bool newline) {
  partial_ = false;
  if (length_ == 0 && !newline) return;  // nothing but CRs before the end
  Line line = make_line(
      std::string_view(reinterpret_cast<const char*>(index_.scratch_.get()), gathered_),
      partial_offset_, next);
  line.long_line = length_ > gathered_max;
  describe(line);
  if (line.long_line) {
    line.hash = trimmed_length_ == 0 ? 0 : mix(fnv_trimmed_ ^ trimmed_length_) | 1;
    line.blank = trimmed_length_ == 0;
  } else if (!line.blank) {
    bool has_cr;  // none: they were dropped
    line.hash = text_hash(reinterpret_cast<const unsigned char*>(line.trim.data()),
                          line.trim.size(), has_cr);
  }
  deliver(line, newline);
}

// Counts the line as the reader would and hands it on, described and hashed.
void IndexScanner::deliver(Line& line, bool newline) {
  line.newline = newline;
  line.length = length_;
  const size_t piece = static_cast<size_t>(line_read_limit - 1);
  line.number = next_line_;
  next_line_ += static_cast<int64_t>((length_ + (newline ? 1 : 0) + piece - 1) / piece);
  process(line);
}

// ---- The frame ---------------------------------------------------------------------------

void IndexScanner::process(const Line& line) {
  if (!line.blank || line.long_line) {
    neutral_prev_ = neutral_before_;
    neutral_before_ = false;
  }
  if (line.blank && !line.long_line) {
    if (Held* held = last_held()) {
      ++held->blanks_after;
      return;
    }
    plain(line);
    return;
  }
  if (!line.long_line) {
    if (line.frame == FrameLine::begin_cut && section_.present) {
      open_own(line);
      return;
    }
    if (line.frame == FrameLine::section_line) {
      SectionFields fields;
      if (section_line_fields(line.trim, fields) && fields.number >= 1) {
        if (section_.present) flush_pending();
        held_number_ = fields.number;
        held_total_ = fields.total;
        hold(section_, line);
        return;
      }
    } else if (line.frame == FrameLine::none) {
      // A begin line is one wherever it can stand, whatever it ends with.
      const bool begin = line.begin &&
                         (!in_section_ || cur_.kind == SectionKind::peer || !cur_.has_begin);
      const bool digit_last = !line.text.empty() &&
                              std::isdigit(static_cast<unsigned char>(line.text.back()));
      const int64_t size = begin || !digit_last ? -1 : size_header_number(line.text);
      // The size header is read whole, in one read.
      if (size >= 0 && static_cast<size_t>(read_length(line)) == line.text.size() + 1) {
        flush_pending();
        size_value_ = size;
        hold(size_, line);
        return;
      }
      if (size_.present && !encoded_.present && !section_.present &&
          is_encoded_size_line(line.trim)) {
        hold(encoded_, line);
        return;
      }
    }
  }
  neutral_before_ = neutral(line);
  flush_pending();
  plain(line);
}

// A line that every state of the scan passes to the section it stands in, holding nothing
// after it: no line of the held ones can be taken for one of them in any state.
bool IndexScanner::neutral(const Line& line) {
  if (line.long_line || line.frame == FrameLine::end_cut || line.frame == FrameLine::section_line)
    return true;
  return line.frame == FrameLine::none && !begins(line.text, begin_prefix) &&
         size_header_number(line.text) < 0 && !is_encoded_size_line(line.trim);
}

IndexScanner::Held* IndexScanner::last_held() {
  if (section_.present) return &section_;
  if (encoded_.present) return &encoded_;
  if (size_.present) return &size_;
  return nullptr;
}

void IndexScanner::hold(Held& held, const Line& line) {
  // The first held line: the section it may open starts where any scan would start it when
  // a neutral line stands before it.
  if (!last_held()) chain_after_neutral_ = neutral_prev_ && !line.begin;
  held.present = true;
  held.text.assign(line.text);
  held.offset = line.offset;
  held.next = line.next;
  held.number = line.number;
  held.newline = line.newline;
  held.hash = line.hash;
  held.blanks_after = 0;
}

Line IndexScanner::held_line(const Held& held) const {
  Line line = make_line(held.text, held.offset, held.next);
  line.number = held.number;
  line.newline = held.newline;
  line.length = held.text.size();
  line.hash = held.hash;
  describe(line);
  return line;
}

// A held line goes where it stood after all, with the blank lines after it.
void IndexScanner::flush_held(Held& held) {
  if (!held.present) return;
  held.present = false;
  plain(held_line(held));
  Line blank = make_line({}, held.next, held.next);
  describe(blank);
  blank.newline = true;
  blank.length = 0;
  blank.number = held.number;
  for (int64_t i = 0; i < held.blanks_after; ++i) plain(blank);
}

void IndexScanner::flush_pending() {
  flush_held(size_);
  flush_held(encoded_);
  flush_held(section_);
}

// A BEGIN cut line after a held section line: the program's section starts at that line,
// number 1 at the size header above it.
void IndexScanner::open_own(const Line& begin_cut) {
  const bool owns_size = held_number_ == 1 && size_.present;
  if (probe_ && chain_after_neutral_) {
    found_start_ = (owns_size ? size_ : section_).offset;
    return;
  }
  if (!owns_size) {
    flush_held(size_);
    flush_held(encoded_);
  }
  const Held& first = owns_size ? size_ : section_;
  begin_section(SectionKind::own, first.offset, first.number);
  cur_.number = held_number_;
  cur_.total = held_total_;
  SectionFields fields;
  section_line_fields(trimmed(section_.text), fields);
  cur_.name = index_.keep_name(fields.name);
  if (owns_size) {
    cur_.size_header = size_value_;
    add_hash(held_line(size_));
    if (encoded_.present) add_hash(held_line(encoded_));
  }
  add_hash(held_line(section_));
  add_hash(begin_cut);
  size_.present = encoded_.present = section_.present = false;
  phase_ = cur_.number == 1 ? Phase::before_begin : Phase::data;
  after_cut_ = true;
  table_got_ = -1;
  last_end_ = nullptr;
}

void IndexScanner::begin_section(SectionKind kind, int64_t start, int64_t line) {
  close_section(start);
  cur_ = IndexedSection{};
  in_section_ = true;
  cur_.operand = operand_;
  cur_.kind = kind;
  cur_.start = start;
  cur_.first_line = line;
}

void IndexScanner::start_peer(const Line& line, std::string_view name) {
  begin_section(SectionKind::peer, line.offset, line.number);
  note_begin(line, name);
  add_hash(line);
  phase_ = Phase::first_data;
  after_cut_ = false;
  table_got_ = -1;
  last_end_ = nullptr;
}

void IndexScanner::close_section(int64_t end) {
  if (!in_section_) return;
  in_section_ = false;
  last_end_ = nullptr;
  cur_.end = end;
  index_.sections_.push_back(cur_);
}

// A line that opens nothing: it belongs to the section it stands in, if any.
void IndexScanner::plain(const Line& line) {
  if (line.begin && (!in_section_ || cur_.kind == SectionKind::peer)) {
    start_peer(line, line.begin_name);
    return;
  }
  if (!in_section_) return;
  add_hash(line);
  if (cur_.kind == SectionKind::peer) {
    peer_line(line);
  } else {
    own_line(line, line.trim);
  }
}

// A line of the program's own section, read as the merge reads it: before the begin line
// of number 1 as get_outfilename scans; after it, and in every later number from the BEGIN
// cut line on, as the data-line search judges (frame lines are never data, a table block
// right after the BEGIN cut line is passed over).
void IndexScanner::own_line(const Line& line, std::string_view text) {
  const bool after_cut = after_cut_;
  after_cut_ = false;
  EndCandidate* const end_before = last_end_;
  last_end_ = nullptr;
  if (table_got_ >= 0) {
    gather_table(line);
    return;
  }
  const FrameLine frame = line.frame;
  if (frame == FrameLine::end_cut) {
    cur_.end_cut = true;
    close_section(line.next);
    return;
  }
  if (frame == FrameLine::begin_cut) after_cut_ = true;
  if (frame != FrameLine::none) return;
  const bool begin = line.begin && !cur_.has_begin;
  const std::string_view name = line.begin_name;
  if (phase_ == Phase::before_begin) {
    uint32_t crc;
    if (begin) {
      note_begin(line, name);
      phase_ = Phase::first_data;
    } else if (begins(line.text, table_header) && !line.long_line &&
               size_header_number(line.text) < 0 && !checksum_value(text, crc)) {
      start_table();  // D52: a size header or checksum line is never its header
    }
    return;
  }
  if (after_cut && text == table_header) {
    start_table();
    return;
  }
  if (phase_ == Phase::first_data) {
    note_first_data(line);
    phase_ = Phase::data;
    return;
  }
  if (begin) {
    note_begin(line, name);
    return;
  }
  if (uint32_t crc; end_before && !line.long_line && checksum_value(text, crc)) {
    end_before->crc_follows = true;
    end_before->crc = crc;
  }
  if (begins(line.text, end_prefix)) note_end(line);
}

// A line of a peer's section, read as a single decode reads it: the first data line, then
// data to the end line, judged by D22 under the table in use.
void IndexScanner::peer_line(const Line& line) {
  if (phase_ == Phase::first_data) {
    note_first_data(line);
    peer_rule_ = end_rule_for(table, cur_.first_count, cur_.first_length);
    phase_ = Phase::data;
    return;
  }
  if (!begins(line.text, end_prefix)) return;
  ++cur_.end_lines;
  const int32_t length = read_length(line);
  if (!peer_rule_.is_end(length)) return;
  EndCandidate& end = cur_.ends[0];
  end.offset = line.offset;
  end.line = line.number;
  end.length = length;
  cur_.peer_end = true;
  close_section(line.next);
}

void IndexScanner::note_begin(const Line& line, std::string_view name) {
  cur_.has_begin = true;
  cur_.begin_name = index_.keep_name(name);
  cur_.begin_line = line.number;
}

void IndexScanner::note_first_data(const Line& line) {
  cur_.first_count = line.text.empty() ? '\n' : static_cast<unsigned char>(line.text[0]);
  cur_.first_length = read_length(line);
}

// Keeps the first "end" line and the first of another length: D22 calls at most one
// length data, so the end line is the first line whose length is not that one.
void IndexScanner::note_end(const Line& line) {
  ++cur_.end_lines;
  const int32_t length = read_length(line);
  EndCandidate* slot = nullptr;
  if (cur_.ends[0].offset < 0) {
    slot = &cur_.ends[0];
  } else if (cur_.ends[1].offset < 0 && length != cur_.ends[0].length) {
    slot = &cur_.ends[1];
  }
  if (!slot) return;
  slot->offset = line.offset;
  slot->line = line.number;
  slot->length = length;
  last_end_ = slot;
}

void IndexScanner::start_table() {
  cur_.table_block = true;
  cur_.table_complete = false;
  table_got_ = 0;
}

// Gathers the block's characters as read_charset does: the 7-bit ones of each line up to
// its end (or a NUL); a "begin " line ends the block short and is taken with it.
void IndexScanner::gather_table(const Line& line) {
  if (begins(line.text, begin_prefix)) {
    table_got_ = -1;
    return;
  }
  const size_t piece = std::min(line.text.size(), static_cast<size_t>(line_read_limit - 1));
  for (size_t i = 0; i < piece && table_got_ < table_size; ++i) {
    const auto c = static_cast<unsigned char>(line.text[i]);
    if (c == '\0') break;
    if (c < char_codes) table_chars_[table_got_++] = c;
  }
  if (table_got_ == table_size) {
    cur_.table_complete = true;
    table_got_ = -1;
    if (cur_.number == 1) {
      cur_.table = static_cast<TableId>(index_.tables_.size());
      index_.tables_.push_back(table_chars_);
    }
  }
}

// ---- The index ---------------------------------------------------------------------------

Index::Index() : scratch_(new unsigned char[gathered_max + hash_reads_past]()) {}
Index::~Index() = default;

NameId Index::keep_name(std::string_view text) {
  if (const auto found = name_ids_.find(text); found != name_ids_.end()) return found->second;
  const auto id = static_cast<NameId>(names_.size());
  names_.emplace_back(text);
  name_ids_.emplace(names_.back(), id);
  return id;
}

std::string_view Index::name(NameId id) const {
  return id < names_.size() ? std::string_view(names_[id]) : std::string_view();
}

Index::Read Index::add(Stream& in, std::string_view operand) {
  operands_.emplace_back(operand);
  IndexScanner scanner(*this, static_cast<uint32_t>(operands_.size() - 1));
  const Read read = scanner.run(in);
  if (read != Read::done) errno_ = in.error_number();
  return read;
}

namespace {

// Files from this size on are read in parts on several threads, up to this many.
constexpr int64_t parts_from = 16 * 1024 * 1024;
constexpr unsigned parts_max = 4;
// Many files are read in batches on up to this many threads.
constexpr unsigned files_threads_max = 8;

// Runs job(0) to job(n - 1) on up to `most` worker threads, or here where none can start.
void run_jobs(size_t n, const std::function<void(size_t)>& job, unsigned most = parts_max) {
  Workers pool(static_cast<unsigned>(std::min<size_t>(n, most)));
  pool.run_each(n, job);
}

}  // namespace

Index::Read Index::add_file(const char* name, unsigned parts) {
  Stream in;
  if (in.open(name, "rt") != 0) {
    errno_ = errno;
    return Read::cannot_open;
  }
  if (!in.is_regular()) {
    errno_ = 0;
    in.close();
    return Read::not_a_file;
  }
  const int64_t size = in.regular_size();
  if (parts == 0) parts = size >= parts_from ? std::min(usable_processors(), parts_max) : 1;
  if (parts <= 1 || size < static_cast<int64_t>(parts)) {
    const Read read = add(in, name);
    in.close();
    return read;
  }
  in.close();
  return add_in_parts(name, size, parts);
}

// The parts of a file, read at once: first, from each part's start, where its first
// section starts that every scan would start too (a probe); then each stretch from one such
// start to the next, by a scan of its own, whose sections are the whole scan's.
Index::Read Index::add_in_parts(const char* name, int64_t size, unsigned parts) {
  operands_.emplace_back(name);
  const auto operand = static_cast<uint32_t>(operands_.size() - 1);
  struct Part {
    Index index;
    int64_t from = 0;
    int64_t lines = 0;
    bool reached_end = false;
    Read read = Read::done;
    int error = 0;
  };
  // Scans from `from` (a probe from the line after it), up to `stop_at`.
  auto scan = [name](Part& part, bool probe, int64_t from, int64_t stop_at) {
    Stream in;
    if (in.open(name, "rt") != 0 || in.seek(probe ? from - 1 : from, SEEK_SET) != 0) {
      part.read = Read::read_failed;
      part.error = errno;
      return;
    }
    IndexScanner scanner(part.index, 0);
    scanner.probe_ = probe;
    scanner.skip_line_ = probe;
    scanner.stop_at_ = stop_at;
    part.read = scanner.run(in);
    part.error = in.error_number();
    part.lines = scanner.lines_read();
    part.reached_end = scanner.reached_end_;
    part.from = probe ? scanner.found_start_ : from;
  };
  std::vector<std::unique_ptr<Part>> probes(parts);
  for (auto& probe : probes) probe = std::make_unique<Part>();
  run_jobs(parts - 1, [&](size_t k) {
    scan(*probes[k + 1], true, size * static_cast<int64_t>(k + 1) / parts, INT64_MAX);
  });
  std::vector<int64_t> starts = {0};
  for (unsigned k = 1; k < parts; ++k) {
    if (probes[k]->read != Read::done) {
      errno_ = probes[k]->error;
      return Read::read_failed;
    }
    if (probes[k]->from > starts.back()) starts.push_back(probes[k]->from);
  }
  probes.clear();
  std::vector<std::unique_ptr<Part>> stretches(starts.size());
  for (auto& stretch : stretches) stretch = std::make_unique<Part>();
  run_jobs(starts.size(), [&](size_t j) {
    scan(*stretches[j], false, starts[j], j + 1 < starts.size() ? starts[j + 1] : INT64_MAX);
  });
  // Each part goes once it is taken, so that the sections are held about once.
  size_t found = 0;
  for (const auto& stretch : stretches) found += stretch->index.sections_.size();
  sections_.reserve(sections_.size() + found);
  int64_t line_base = 0;
  for (auto& stretch : stretches) {
    take_part(stretch->index, operand, line_base);
    const Read read = stretch->read;
    const int error = stretch->error;
    const bool reached_end = stretch->reached_end;
    line_base += stretch->lines;
    stretch.reset();
    if (read != Read::done) {
      errno_ = error;
      return read;
    }
    if (reached_end) break;  // the operand ended there (a byte 26): no more of it
  }
  return Read::done;
}

void Index::take_part(const Index& part, uint32_t operand, int64_t line_base) {
  for (IndexedSection section : part.sections_) {
    section.operand = operand;
    section.first_line += line_base;
    if (section.has_begin) section.begin_line += line_base;
    for (EndCandidate& end : section.ends) {
      if (end.offset >= 0) end.line += line_base;
    }
    take_section(part, section);
  }
}

void Index::take_section(const Index& part, IndexedSection section) {
  if (section.name != no_name) section.name = keep_name(part.name(section.name));
  if (section.begin_name != no_name) section.begin_name = keep_name(part.name(section.begin_name));
  if (section.table != no_table) {
    tables_.push_back(part.tables_[section.table]);
    section.table = static_cast<TableId>(tables_.size() - 1);
  }
  sections_.push_back(section);
}

void Index::take_operands(const Index& part) {
  const auto first = static_cast<uint32_t>(operands_.size());
  operands_.insert(operands_.end(), part.operands_.begin(), part.operands_.end());
  for (IndexedSection section : part.sections_) {
    section.operand += first;
    take_section(part, section);
  }
}

void Index::add_files(const std::vector<const char*>& names, std::vector<Read>& reads,
                      std::vector<int>& errors) {
  const size_t n = names.size();
  reads.assign(n, Read::done);
  errors.assign(n, 0);
  // Small files cost their opening more than their reading: many of them are read in
  // batches, a few batches at a time on the workers, and each wave is taken in order and
  // freed before the next, so that the sections are held about once.
  constexpr size_t batch = 64;
  const unsigned threads = std::min(usable_processors(), files_threads_max);
  const size_t wave = threads;
  if (n < 2 * batch) {
    for (size_t i = 0; i < n; ++i) {
      reads[i] = add_file(names[i]);
      errors[i] = reads[i] == Read::done ? 0 : errno_;
    }
    return;
  }
  // Mostly one section a file: room for that at once spares the copies of a growing list
  // (its pages that no section fills are never touched).
  sections_.reserve(sections_.size() + n);
  for (size_t from = 0; from < n; from += batch * wave) {
    const size_t batches = std::min(wave, (n - from + batch - 1) / batch);
    std::vector<std::unique_ptr<Index>> parts(batches);
    for (auto& part : parts) part = std::make_unique<Index>();
    run_jobs(
        batches,
        [&](size_t b) {
          Index& part = *parts[b];
          for (size_t i = from + b * batch; i < std::min(n, from + (b + 1) * batch); ++i) {
            reads[i] = part.add_file(names[i]);
            errors[i] = reads[i] == Read::done ? 0 : part.errno_;
          }
        },
        threads);
    for (auto& part : parts) {
      take_operands(*part);
      part.reset();
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (reads[i] != Read::done) errno_ = errors[i];
  }
}

// ---- End lines ---------------------------------------------------------------------------

bool reverse_of(const unsigned char* chars, std::array<unsigned char, 256>& reverse) {
  return build_reverse(chars, !xx_set && !ext_set, reverse);
}

EndRule end_rule_for(const std::array<unsigned char, 256>& reverse, unsigned char count,
                     int32_t length) {
  const std::array<unsigned char, 256>* in_use = &reverse;
  std::array<unsigned char, 256> xx;
  if (length > 0 && reverse[count] == not_in_table &&
      std::memchr(xx_chars, count, table_size) != nullptr && count != 0) {
    build_reverse(xx_chars, false, xx);  // check_xx turns xx_set on: no space rule
    in_use = &xx;
  }
  int64_t excess = 0;
  if (length > 0 && (*in_use)[count] != not_in_table)
    excess = std::max<int64_t>(0, length - data_line_length((*in_use)[count]));
  EndRule rule;
  const unsigned char e = (*in_use)['e'];
  if (e != not_in_table) rule.data_length = static_cast<int32_t>(data_line_length(e) + excess);
  return rule;
}

const EndCandidate* end_line_of(const IndexedSection& section, EndRule rule) {
  if (section.kind == SectionKind::peer) return section.peer_end ? &section.ends[0] : nullptr;
  for (const EndCandidate& end : section.ends) {
    if (end.offset >= 0 && rule.is_end(end.length)) return &end;
  }
  return nullptr;
}

}  // namespace veldor
