// Hot-path coding of whole data lines, straight between the stream buffers: the tables
// that the line coders read, and the calls through the coders chosen at start-up.
#include "format/fastpath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/simd/coders.h"
#include "format/tables.h"

namespace veldor {

EncodingTables encoding_tables;
DecodingTables decoding_tables;

namespace {

const LineCoders* coders = &best_line_coders();  // chosen once, at start-up
bool encoding_ready = false;
bool decoding_ready = false;

#ifdef VELDOR_CHECKED
constexpr bool checked = true;
#else
constexpr bool checked = false;
#endif

// In a checked build, stops the program when the coders' tables are not those of the
// table in use: a caller changed the table and did not prepare it again.
inline void check_prepared(bool (*prepared)(), const char* prepare) {
  if (checked && !prepared()) {
    std::fprintf(stderr, "veldor: line coder called with stale tables (%s was not called)\n",
                 prepare);
    std::abort();
  }
}

// Whether chars[1] to chars[63] are consecutive codes, with the base for arithmetic coding.
void find_consecutive_chars(EncodingTables& t) {
  t.base = static_cast<unsigned char>(t.chars[1] - 1);
  t.zero = t.chars[0];
  t.consecutive = true;
  for (int v = 1; v < table_size; ++v) {
    if (t.chars[v] != static_cast<unsigned char>(t.base + v)) t.consecutive = false;
  }
}

void make_value_rows(DecodingTables& t) {
  for (int k = 0; k < 8; ++k) {
    for (int n = 0; n < 16; ++n) {
      const int c = 16 * k + n;
      t.rows[k][n] = static_cast<unsigned char>(t.values[c] ^ (k > 0 ? t.values[c - 16] : 0));
    }
  }
}

// Whether the table's characters are one run of consecutive codes, lo to hi.
void find_consecutive_values(DecodingTables& t) {
  int lo = -1, hi = -1;
  for (int c = 0; c < char_codes; ++c) {
    if (t.values[c] != not_in_table) {
      if (lo < 0) lo = c;
      hi = c;
    }
  }
  t.consecutive = lo >= 0;
  if (!t.consecutive) return;
  const int base = lo - t.values[lo];
  for (int c = 0; c < char_codes && t.consecutive; ++c) {
    const bool inside = c >= lo && c <= hi;
    if (t.values[c] != (inside ? ((c - base) & 63) : not_in_table)) t.consecutive = false;
  }
  t.lo = static_cast<unsigned char>(lo);
  t.hi = static_cast<unsigned char>(hi);
  t.base = static_cast<unsigned char>(base);
}

}  // namespace

void use_vector_code(bool on) { coders = on ? &best_line_coders() : &portable_coders; }

bool use_line_coders(const char* name) {
  const LineCoders* named = line_coders_named(name);
  if (named) coders = named;
  return named != nullptr;
}

const char* line_coders_name() { return coders->name; }

const char* vector_coders_built() { return vector_line_coders(); }

bool encoding_prepared() {
  return encoding_ready && std::memcmp(encoding_tables.chars, char_set, table_size) == 0;
}

bool decoding_prepared() {
  return decoding_ready &&
         std::memcmp(decoding_tables.values, table.data(), sizeof decoding_tables.values) == 0;
}

bool coder_tables_checked() { return checked; }

void prepare_encoding() {
  if (encoding_prepared()) return;
  EncodingTables& t = encoding_tables;
  std::memcpy(t.chars, char_set, table_size);
  find_consecutive_chars(t);
  for (int v = 0; v < 4096; ++v) {
    const unsigned char pair[2] = {t.chars[v >> 6], t.chars[v & 0x3F]};
    std::memcpy(&t.pairs[v], pair, 2);
  }
  encoding_ready = true;
}

void prepare_decoding() {
  if (decoding_prepared()) return;
  DecodingTables& t = decoding_tables;
  static_assert(sizeof t.values == sizeof table);
  std::memcpy(t.values, table.data(), sizeof t.values);
  for (int i = 0; i < 65536; ++i) {
    const unsigned first = t.values[i & 0xFF], second = t.values[i >> 8];
    t.pairs[i] = (first | second) & 0x40 ? pair_bad : static_cast<uint16_t>((first << 6) | second);
  }
  make_value_rows(t);
  find_consecutive_values(t);
  decoding_ready = true;
}

size_t encode_line_stored(const unsigned char* in, unsigned char* out, int bytes_in) {
  check_prepared(encoding_prepared, "prepare_encoding");
  return coders->encode_lines(in, out, bytes_in, 1);
}

size_t encode_lines_stored(const unsigned char* in, unsigned char* out, int bytes_in,
                           size_t lines) {
  check_prepared(encoding_prepared, "prepare_encoding");
  return coders->encode_lines(in, out, bytes_in, lines);
}

int decode_line_clean(const unsigned char* line, size_t chars, unsigned char* out) {
  check_prepared(decoding_prepared, "prepare_decoding");
  const int num_bytes = decoding_tables.values[line[0]];
  if (num_bytes > largest_count) return -1;  // not in the table
  const int cells = cells_for(num_bytes);
  if (1 + 4 * static_cast<size_t>(cells) > chars) return -1;
  return coders->decode_cells(line + 1, cells, out) ? num_bytes : -1;
}

PlainLines decode_plain_lines(const unsigned char* in, size_t avail, unsigned char* out,
                              size_t room, size_t room_per_line, int64_t input_budget) {
  check_prepared(decoding_prepared, "prepare_decoding");
  return coders->decode_plain_lines(in, avail, out, room, room_per_line, input_budget);
}

}  // namespace veldor
