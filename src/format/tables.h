// The character tables, the reverse table, the table block and the external table file.
#pragma once

#include <array>
#include <cstdint>

#include "platform/stream.h"

namespace veldor {

inline constexpr int table_size = 64;  // characters in a character table
// The 7-bit codes: a table character is one of them, and the reverse table is built for
// them alone.
inline constexpr int char_codes = 128;
inline constexpr unsigned char not_in_table = 127;  // reverse-table value of a stranger
// The table file that -R reads (and --table=FILE names instead).
inline const char* external_table_name = "TABLE.VDR";

extern unsigned char uu_chars[table_size + 1];
extern unsigned char xx_chars[table_size + 1];
extern unsigned char ext_chars[table_size + 1];
extern unsigned char* char_set;  // the table in use

// The reverse table: entry c is the value of character c in the table in use, or 127.
// It is built for codes 0 to 127; the upper half always reads 127, so a look-up of any
// byte needs no test.
extern std::array<unsigned char, 256> table;

inline unsigned char lookup(unsigned char c) { return table[c]; }

void build_uu_chars();
// Builds the reverse table from char_set: 0, or -1 when a character stands twice. On
// success a space that is not in the table decodes as 0 unless xx_set or ext_set is on.
int build_table();
// How gathering the 64 characters of a table block ended.
enum class Gather { complete, begin_line, end_of_file, read_failed };
// Gathers 64 table characters as read_charset reads them (every line read counts in
// line_count; a "begin " line ends the block short and is consumed), into gathered.
Gather gather_charset(Stream& infile, unsigned char* gathered);
// Reads 64 table characters from a table block or TABLE.VDR into ext_chars and makes it
// the table in use: 0, or -1 (end of file, a failed read, a "begin " line first, a
// repeated character), which leaves the table in use as it was.
int read_charset(Stream& infile);
// Writes the table block of the table in use: "table" and two lines of 32.
int write_table(Stream& outfile);
// Loads TABLE.VDR from the current directory: 0, or -1 when it can't be opened or read.
int read_external_set();
// The decoder's switch to the xxencode table when the first count character c belongs
// to it; returns the reverse-table value of c afterwards.
int check_xx(int c);

}  // namespace veldor
