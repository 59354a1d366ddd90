// Round trips through the built program: files encoded by one run decode to their
// original bytes in another, for sizes around every line and section boundary, every
// cell count, both tables, with and without splitting, table blocks and TABLE.VDR. The
// decoder's console output is compared byte for byte with a rendering made here from the
// section files the encoder left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "assertions.h"
#include "expected.h"
#include "process.h"
#include "tempdir.h"

using namespace veldor_test;

namespace {

const std::string kClear(24, '\n');
const std::string kRuler = "0%..............................................100%\n";

// The lines of a stored text file with the offset just past each of them.
struct StoredLine {
  std::string text;  // without CR and LF
  int64_t end;       // offset in the file just past the line's LF
};

std::vector<StoredLine> stored_lines(const std::string& bytes) {
  std::vector<StoredLine> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    if (lf == std::string::npos) lf = bytes.size() - 1;
    std::string text = bytes.substr(start, lf + 1 - start);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back({text, static_cast<int64_t>(lf + 1)});
    start = lf + 1;
  }
  return lines;
}

bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// What one decode command prints for a run of section files written by the encoder (one
// file when not merging): every data line and the zero-count line are decoded, the
// header lines, cut lines and table blocks around them are not.
std::string expected_decode(const TempDir& dir, const std::vector<std::string>& files,
                            const std::string& out_name) {
  int64_t total = 0;
  for (const auto& f : files) total += static_cast<int64_t>(dir.read(f).size());
  Meter meter(total);
  std::string s = kRuler + "  ";
  int64_t before = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string bytes = dir.read(files[i]);
    const auto lines = stored_lines(bytes);
    s += "Opening input file " + files[i] + " for decoding...\n";
    if (i == 0) s += "    uudecoded output file will be named " + out_name + "\n";
    size_t j = 0;
    if (i == 0) {
      while (j < lines.size() && !starts(lines[j].text, "begin ")) ++j;
    } else {
      while (j < lines.size() && !starts(lines[j].text, "BEGIN---")) ++j;
      if (j + 1 < lines.size() && lines[j + 1].text == "table") j += 3;
    }
    for (++j; j < lines.size(); ++j) {
      if (starts(lines[j].text, "end") || starts(lines[j].text, "END---")) break;
      s += meter.after(before + lines[j].end);
    }
    before += static_cast<int64_t>(bytes.size());
  }
  return s;
}

// Splits the console output of a decode run into one piece per command (each begins
// with the ruler line), so that a mismatch names its command.
std::vector<std::string> per_command(const std::string& out) {
  std::vector<std::string> pieces;
  size_t at = out.find(kRuler);
  while (at != std::string::npos) {
    size_t next = out.find(kRuler, at + kRuler.size());
    pieces.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return pieces;
}

// The section files a run left for `stem`: stem.1, stem.2, ... when split, else the one file.
std::vector<std::string> sections_of(const TempDir& dir, const std::string& stem, bool split,
                                     const std::string& ext) {
  if (!split) return {stem + "." + ext};
  std::vector<std::string> files;
  for (int i = 1; dir.exists(stem + "." + std::to_string(i)); ++i) {
    files.push_back(stem + "." + std::to_string(i));
  }
  return files;
}

// One batch of round trips: the inputs are encoded by one run and, with the originals
// removed, decoded by a second; each decoded file must equal its original, and the
// decoder must print exactly what the section files call for.
struct Batch {
  std::vector<std::string> options;      // the options of both runs (-C, -X, -M, -S ...)
  std::vector<std::string> encode_only;  // options of the encode run alone (-T, -R)
  std::vector<size_t> sizes;
  std::string table_file;  // TABLE.VDR for the encode run, when not empty
};

// The name of the input of size n, without its extension.
std::string stem_of(size_t n) {
  std::string stem = std::to_string(n);
  stem.insert(stem.begin(), 'f');
  return stem;
}

void round_trip(const Batch& b) {
  TempDir dir;
  const bool split = std::find(b.options.begin(), b.options.end(), "-M") != b.options.end();
  const bool xx = std::find(b.options.begin(), b.options.end(), "-X") != b.options.end();
  const std::string ext = xx ? "xxe" : "uue";
  if (!b.table_file.empty()) dir.write("TABLE.VDR", b.table_file);

  std::vector<std::string> encode_args = b.options, decode_args = b.options;
  encode_args.insert(encode_args.end(), b.encode_only.begin(), b.encode_only.end());
  std::vector<std::string> originals;
  for (size_t n : b.sizes) {
    const std::string stem = stem_of(n);
    originals.push_back(random_bytes(n, static_cast<unsigned>(n * 7 + 1)));
    dir.write(stem + ".bin", originals.back());
    encode_args.push_back("-E" + stem + ".bin");
    decode_args.push_back("-D" + stem);
  }
  auto enc = run_veldor(encode_args, dir.path());
  ASSERT_EQ(enc.exit_code, 0) << enc.out;
  ASSERT_EQ(enc.out.find("Error"), std::string::npos) << enc.out;

  std::vector<std::string> expected;
  for (size_t n : b.sizes) {
    const std::string stem = stem_of(n);
    ASSERT_TRUE(std::remove(dir.file(stem + ".bin").c_str()) == 0);
    const auto files = sections_of(dir, stem, split, ext);
    ASSERT_FALSE(files.empty()) << stem;
    expected.push_back(expected_decode(dir, files, stem + ".bin"));
  }
  if (!b.table_file.empty()) std::remove(dir.file("TABLE.VDR").c_str());

  auto dec = run_veldor(decode_args, dir.path());
  EXPECT_EQ(dec.exit_code, 0);
  EXPECT_TRUE(starts(dec.out, kClear + kRuler)) << dec.out.substr(0, 200);
  const auto pieces = per_command(dec.out);
  ASSERT_EQ(pieces.size(), b.sizes.size()) << dec.out;
  for (size_t i = 0; i < b.sizes.size(); ++i) {
    const std::string stem = stem_of(b.sizes[i]);
    EXPECT_EQ(pieces[i], expected[i]) << "size " << b.sizes[i];
    ASSERT_TRUE(dir.exists(stem + ".bin")) << "size " << b.sizes[i];
    EXPECT_TRUE(same_bytes(dir.read(stem + ".bin"), originals[i])) << "size " << b.sizes[i];
  }
}

// Characters of a full line of `cells` cells, its newline counted as one.
int line_chars(int cells) { return 4 * cells + 2; }

std::vector<size_t> sorted(std::set<size_t> s) { return {s.begin(), s.end()}; }

// Sizes around the line boundaries of a line of L bytes: the short first line, one and
// two pad bytes, exactly one and two full lines and one byte more, and many lines.
std::vector<size_t> line_sizes(int cells) {
  const size_t L = 3 * static_cast<size_t>(cells);
  return sorted({0, 1, 2, 3, 4, L - 1, L, L + 1, L + 2, 2 * L - 1, 2 * L, 2 * L + 1, 37 * L + 2});
}

// Sizes around the section boundaries of sections holding k full lines of L bytes: the
// input ending exactly with a full section (an empty last section follows) and one byte
// either side, for one and for two sections.
std::vector<size_t> section_sizes(int cells, size_t k) {
  const size_t L = 3 * static_cast<size_t>(cells), S = k * L;
  return sorted({0, 1, L, L + 1, S - 1, S, S + 1, 2 * S - 1, 2 * S, 2 * S + 1, 7 * S + 2});
}

// ---- Every cell count, both tables, unsplit and split ----------------------------------

class RoundTripCells : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(RoundTripCells, Unsplit) {
  const auto [cells, xx] = GetParam();
  Batch b;
  b.options = {"-C" + std::to_string(cells)};
  if (xx) b.options.push_back("-X");
  b.sizes = line_sizes(cells);
  round_trip(b);
}

// Sections of exactly three full lines (the third line brings a section exactly to the
// size limit) for odd cell counts, of two (one character short of three) for even ones.
TEST_P(RoundTripCells, Split) {
  const auto [cells, xx] = GetParam();
  const bool exact = cells % 2 == 1;
  const int max_size = 3 * line_chars(cells) - (exact ? 0 : 1);
  Batch b;
  b.options = {"-C" + std::to_string(cells), "-M", "-S" + std::to_string(max_size)};
  if (xx) b.options.push_back("-X");
  b.sizes = section_sizes(cells, exact ? 3 : 2);
  round_trip(b);
}

INSTANTIATE_TEST_SUITE_P(AllCellCounts, RoundTripCells,
                         ::testing::Combine(::testing::Range(1, 20), ::testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "Cells" +
                                  (std::get<1>(info.param) ? "Xx" : "Uu");
                         });

// A size limit below one data line: every section holds one line.
TEST(RoundTripSplit, LimitBelowOneLine) {
  for (int cells : {1, 15, 19}) {
    SCOPED_TRACE(cells);
    Batch b;
    b.options = {"-C" + std::to_string(cells), "-M", "-S1"};
    b.sizes = section_sizes(cells, 1);
    round_trip(b);
  }
}

// ---- Large files ----------------------------------------------------------------------

// With the default limit of 32767 a full 15-cell section holds 528 lines, 23760 bytes.
TEST(RoundTripLarge, DefaultCellsUnsplitAndSplit) {
  Batch unsplit;
  unsplit.sizes = {65535, 65536, 199999, 200000};
  round_trip(unsplit);

  Batch split;
  split.options = {"-M"};
  split.sizes = {23759, 23760, 23761, 47520, 200000};
  round_trip(split);
}

TEST(RoundTripLarge, OneAndNineteenCellsBothTables) {
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"-C1"}, {"-C19", "-X"}, {"-C1", "-M", "-X"}, {"-C19", "-M", "-S5000"}}) {
    SCOPED_TRACE(options.back());
    Batch b;
    b.options = options;
    b.sizes = {100003, 200000};
    round_trip(b);
  }
}

// ---- Table blocks and the external table ----------------------------------------------

// The xxencode characters in reverse order, as a TABLE.VDR of two lines.
std::string reversed_xx() {
  std::string t = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::reverse(t.begin(), t.end());
  return t;
}

TEST(RoundTripTables, TableBlockWithEitherTable) {
  const std::vector<size_t> sizes = {0, 1, 44, 45, 46, 134, 135, 136, 1000};
  for (bool xx : {false, true}) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(xx ? "xx" : "uu") + (split ? " split" : " unsplit"));
      Batch b;
      if (xx) b.options.push_back("-X");
      if (split) b.options.insert(b.options.end(), {"-M", "-S186"});
      b.encode_only = {"-T"};
      b.sizes = sizes;
      round_trip(b);
    }
  }
}

// The table travels in the table block: the decode run has no TABLE.VDR.
TEST(RoundTripTables, ExternalTableTravelsInTheTableBlock) {
  const std::string t = reversed_xx();
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "unsplit");
    Batch b;
    if (split) b.options = {"-M", "-S124"};
    b.encode_only = {"-R"};
    b.table_file = t.substr(0, 32) + "\r\n" + t.substr(32) + "\r\n";
    b.sizes = {0, 1, 44, 45, 89, 90, 91, 500};
    round_trip(b);
  }
}

}  // namespace
