// The character tables, the reverse table, the table block and the external table file.
#include "format/tables.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/settings.h"
#include "format/layout.h"

namespace veldor {

unsigned char uu_chars[table_size + 1];
unsigned char xx_chars[table_size + 1] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
unsigned char ext_chars[table_size + 1];
unsigned char* char_set = uu_chars;

namespace {
constexpr std::array<unsigned char, 256> empty_table() noexcept {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = not_in_table;
  return t;
}
}  // namespace

constinit std::array<unsigned char, 256> table = empty_table();

void build_uu_chars() {
  for (int p = 0; p < table_size; ++p) uu_chars[p] = static_cast<unsigned char>(' ' + p);
  uu_chars[0] = '`';
}

int build_table() {
  for (int c = 0; c < char_codes; ++c) table[c] = not_in_table;
  for (int p = 0; p < table_size; ++p) {
    unsigned char c = char_set[p] & 0x7F;
    if (table[c] != not_in_table) return -1;
    table[c] = static_cast<unsigned char>(p);
  }
  // The space rule spares a table that holds the space itself, so that it decodes what it
  // encoded.
  if (!xx_set && !ext_set && table[' '] == not_in_table) table[' '] = 0;
  return 0;
}

Gather gather_charset(Stream& infile, unsigned char* gathered) {
  char line[line_buffer_size];
  int i = 0;
  while (i < table_size) {
    const Piece piece = read_piece(infile, line);
    if (piece == Piece::read_failed) return Gather::read_failed;
    if (piece == Piece::end_of_file) return Gather::end_of_file;
    ++line_count;
    if (std::strncmp(line, begin_prefix, std::strlen(begin_prefix)) == 0) return Gather::begin_line;
    for (const char* p = line; *p != '\0' && *p != '\n' && i < table_size; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c < char_codes) gathered[i++] = c;
    }
  }
  return Gather::complete;
}

namespace {
// True when one of the 64 characters stands twice.
bool has_repeat(const unsigned char* set) {
  bool seen[128] = {};
  for (int p = 0; p < table_size; ++p) {
    const unsigned char c = set[p] & 0x7F;
    if (seen[c]) return true;
    seen[c] = true;
  }
  return false;
}
}  // namespace

int read_charset(Stream& infile) {
  // Gathered and checked apart, so that a table that fails for any reason leaves
  // ext_chars, char_set and the reverse table exactly as they were.
  unsigned char gathered[table_size];
  const Gather got = gather_charset(infile, gathered);
  if (got == Gather::begin_line) {
    report(0, "Invalid character table! (not enough characters in table)\n");
    return -1;
  }
  if (got != Gather::complete) return -1;
  if (has_repeat(gathered)) {
    report(0, "Invalid character table! (table build failed)\n");
    return -1;
  }
  std::memcpy(ext_chars, gathered, table_size);
  char_set = ext_chars;
  build_table();  // cannot fail: no character stands twice
  return 0;
}

int write_table(Stream& outfile) {
  outfile.printf("%s\n", table_header);
  outfile.write(char_set, table_size / 2);
  outfile.write("\n", 1);
  outfile.write(char_set + table_size / 2, table_size / 2);
  outfile.write("\n", 1);
  return 0;
}

int read_external_set() {
  // Only a regular file: a device or a FIFO could block the read or never end it.
  // The open itself does not wait, and nothing is read before the type is known.
  Stream file;
  if (file.open(external_table_name, "rt") != 0 || !file.is_regular()) return -1;
  int result = read_charset(file);
  file.close();
  return result;
}

int check_xx(int c) {
  for (int p = 0; p < table_size; ++p) {
    if (xx_chars[p] == c) {
      xx_set = flag_on;
      char_set = xx_chars;
      build_table();
      return table[static_cast<unsigned char>(c)];
    }
  }
  return (c >= 0 && c < 256) ? table[static_cast<unsigned char>(c)] : not_in_table;
}

}  // namespace veldor
