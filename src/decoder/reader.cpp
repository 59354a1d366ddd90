// The decoder's reading rules: the begin line, the excess of the first data line, the
// data-line filter and the size of the input.
#include "decoder/reader.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/names.h"
#include "base/settings.h"
#include "format/layout.h"
#include "format/tables.h"
#include "platform/file_facts.h"

namespace veldor {
namespace {

bool starts_with(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

bool is_blank(unsigned char c) { return std::isspace(c) != 0; }

// Reads a begin line as "begin %o %s" would: the word, an octal mode, the name. What
// follows the name's last "/" or "\" is collected into newfilename, also across the pieces
// of a begin line longer than one read (each piece read counts as a line), so that a file
// is only ever written in the current directory. False when the line has no mode or no
// name: then it is no begin line.
bool parse_begin_line(char* line, Stream& infile, char* newfilename) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line) + std::strlen("begin");
  while (is_blank(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '7') return false;
  while (*p >= '0' && *p <= '7') ++p;
  while (is_blank(*p)) ++p;
  if (*p == '\0') return false;
  size_t len = 0;
  for (;;) {
    while (*p != '\0' && !is_blank(*p)) {
      if (*p == '/' || *p == '\\') {
        len = 0;  // only the last component of a path is ever used
      } else if (len <= name_max) {
        newfilename[len++] = static_cast<char>(*p);
      }
      ++p;
    }
    // The name runs on into the next piece only when this piece was cut by the read limit.
    const size_t piece = std::strlen(line);
    if (*p != '\0' || piece < static_cast<size_t>(line_read_limit - 1) || line[piece - 1] == '\n')
      break;
    if (!infile.read_line(line, line_read_limit)) break;
    ++line_count;
    p = reinterpret_cast<const unsigned char*>(line);
  }
  newfilename[len] = '\0';
  return true;
}

// The expected length of a line whose count character is c.
int64_t expected_length(unsigned char c) { return data_line_length(lookup(c)); }

}  // namespace

int get_outfilename(char* newfilename, Stream& infile) {
  char line[line_buffer_size];
  for (;;) {
    if (!infile.read_line(line, line_read_limit)) {
      std::printf("Unable to find begin line!\n");
      curses_refresh();
      return -1;
    }
    ++line_count;
    if (starts_with(line, table_header)) read_charset(infile);  // a bad block is passed over
    if (starts_with(line, begin_prefix) && parse_begin_line(line, infile, newfilename)) return 0;
  }
}

int get_excess(Stream& infile, char* indata) {
  if (!infile.read_line(indata, line_read_limit)) return -1;
  const unsigned char count = static_cast<unsigned char>(indata[0]);
  int n = lookup(count);
  if (n == not_in_table) n = check_xx(count);
  if (n == not_in_table) {
    std::printf("Bad count byte!\n");
    curses_refresh();
    return -1;
  }
  const int64_t length = static_cast<int64_t>(std::strlen(indata));
  const int64_t elength = data_line_length(n);
  return length > elength ? static_cast<int>(length - elength) : 0;
}

int find_good_data_line(Stream& infile, char* indata, int line_excess) {
  for (;;) {
    if (!infile.read_line(indata, line_read_limit)) return -1;
    ++line_count;
    if (starts_with(indata, end_prefix)) return 1;
    if (!multiple_input) return 0;
    const int64_t length = static_cast<int64_t>(std::strlen(indata));
    if (length == expected_length(static_cast<unsigned char>(indata[0])) + line_excess) return 0;
  }
}

size_t chars_before_newline(const char* indata) {
  size_t len = std::strlen(indata);
  return len > 0 && indata[len - 1] == '\n' ? len - 1 : len;
}

int next_data_line(Stream& infile, char* indata, int line_excess, const unsigned char*& line,
                   size_t& chars) {
  const size_t end_length = std::strlen(end_prefix);
  for (;;) {
    size_t stored, length;
    const unsigned char* p = infile.peek_line(line_read_limit, stored, length);
    if (!p) {
      const int rc = find_good_data_line(infile, indata, line_excess);
      line = reinterpret_cast<const unsigned char*>(indata);
      chars = chars_before_newline(indata);
      return rc;
    }
    infile.consume(stored);
    ++line_count;
    if (length >= end_length && std::memcmp(p, end_prefix, end_length) == 0) return 1;
    if (!multiple_input || static_cast<int64_t>(length) == expected_length(p[0]) + line_excess) {
      line = p;
      chars = length - 1;
      return 0;
    }
  }
}

int64_t get_size(char* filename) {
  Stream file;
  if (!multiple_input) {
    if (file.open(filename, "rt") != 0 || !file.is_regular()) return -1;
    return filesize(file);
  }
  int64_t total = 0;
  for (int i = 1;; ++i) {
    if (!set_section_number(filename, i)) break;
    if (file.open(filename, "rt") != 0 || !file.is_regular()) break;
    total += filesize(file);
    file.close();
  }
  return total;
}

}  // namespace veldor
