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
  if (!xx_set && !ext_set) table[' '] = 0;
  return 0;
}

int read_charset(Stream& infile) {
  // Gathered apart, so that a short table never changes the one in use (which may be
  // ext_chars itself): only 64 characters replace it.
  unsigned char gathered[table_size];
  char line[line_buffer_size];
  int i = 0;
  bool short_block = false;
  while (i < table_size) {
    if (!infile.read_line(line, line_read_limit)) return -1;
    ++line_count;
    if (std::strncmp(line, begin_prefix, std::strlen(begin_prefix)) == 0) {
      short_block = true;
      break;
    }
    for (const char* p = line; *p != '\0' && *p != '\n' && i < table_size; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c < char_codes) gathered[i++] = c;
    }
  }
  if (short_block) {
    std::printf("Invalid character table! (not enough characters in table)\n");
    curses_refresh();
    return -1;
  }
  std::memcpy(ext_chars, gathered, table_size);
  char_set = ext_chars;
  if (build_table() != 0) {
    std::printf("Invalid character table! (table build failed)\n");
    curses_refresh();
    return -1;
  }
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
  Stream file;
  if (file.open(external_table_name, "rt") != 0) return -1;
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
