// Coding of cells (three bytes as four characters) and data lines.
#include "format/codec.h"

#include <cstdio>

#include "base/console.h"
#include "base/settings.h"
#include "format/tables.h"

namespace veldor {
namespace {

constexpr unsigned char bad_value_bit = 0x40;  // set only in the value 127

void report_bad_character(unsigned char c) {
  report(0, "\nFile corrupted!  Bad data on line %lld: %c", static_cast<long long>(line_count), c);
}

inline void encode_cell_fast(const unsigned char* in, unsigned char* out,
                             const unsigned char* set) {
  const unsigned b0 = in[0], b1 = in[1], b2 = in[2];
  out[0] = set[b0 >> 2];
  out[1] = set[((b0 & 0x03) << 4) | (b1 >> 4)];
  out[2] = set[((b1 & 0x0F) << 2) | (b2 >> 6)];
  out[3] = set[b2 & 0x3F];
}

}  // namespace

int encode_cell(const unsigned char* indata, unsigned char* outdata) {
  encode_cell_fast(indata, outdata, char_set);
  return 0;
}

int encode_line(const unsigned char* indata, unsigned char* outdata, int bytes_in) {
  const unsigned char* set = char_set;
  outdata[0] = set[bytes_in];
  unsigned char* out = outdata + 1;
  for (int i = 0; i < bytes_in; i += 3, out += 4) encode_cell_fast(indata + i, out, set);
  *out++ = '\n';
  return static_cast<int>(out - outdata);
}

int decode_cell(unsigned char* indata, unsigned char* outdata) {
  for (int k = 0; k < 4; ++k) {
    unsigned char value = lookup(indata[k]);
    if (value > 64) {
      report_bad_character(indata[k]);
      return -1;
    }
    indata[k] = value;
  }
  outdata[0] = static_cast<unsigned char>((indata[0] << 2) | (indata[1] >> 4));
  outdata[1] = static_cast<unsigned char>((indata[1] << 4) | (indata[2] >> 2));
  outdata[2] = static_cast<unsigned char>((indata[2] << 6) | indata[3]);
  outdata[3] = 0;
  return 0;
}

int decode_line(unsigned char* indata, unsigned char* outdata) {
  const int num_bytes = lookup(indata[0]);
  const unsigned char* t = table.data();
  unsigned char* out = outdata;
  for (int i = 0; i < num_bytes; i += 3, out += 3) {
    unsigned char* cell = indata + 1 + 4 * (i / 3);
    // A line's newline and terminating zero are in no table, so a cell that runs past
    // the end of the line stops at one of them before reading further.
    const unsigned v0 = t[cell[0]];
    const unsigned v1 = (v0 & bad_value_bit) ? bad_value_bit : t[cell[1]];
    const unsigned v2 = (v1 & bad_value_bit) ? bad_value_bit : t[cell[2]];
    const unsigned v3 = (v2 & bad_value_bit) ? bad_value_bit : t[cell[3]];
    if ((v0 | v1 | v2 | v3) & bad_value_bit) return decode_cell(cell, out);  // reports it
    out[0] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
    out[1] = static_cast<unsigned char>((v1 << 4) | (v2 >> 2));
    out[2] = static_cast<unsigned char>((v2 << 6) | v3);
  }
  *out = 0;
  if (num_bytes == not_in_table) {
    // A count character outside the table: the line is bad data, not 127 bytes.
    report_bad_character(indata[0]);
    return -1;
  }
  return num_bytes;
}

}  // namespace veldor
