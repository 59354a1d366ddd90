// PAR 2.0 sets built by the module alone: the scan, the packets parsed back (and passed
// over when damaged or foreign), the encode in passes, and the rebuild of lost slices.
// tests/interop/par2_test.cpp holds the same against par2 itself.
#include "recovery/par2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/gf16.h"
#include "platform/checksum.h"
#include "tempdir.h"

namespace veldor {
namespace {

using veldor_test::random_bytes;

std::string slice_of(const std::string& file, uint64_t slice_size, uint32_t i) {
  return file.substr(static_cast<size_t>(i * slice_size), static_cast<size_t>(slice_size));
}

// The recovery slices of exponents first to first + count - 1 of a file.
Par2Encoder encode(const std::string& file, uint64_t slice_size, uint32_t first, uint32_t count) {
  Par2Encoder e(slice_size, first, count);
  const auto slices = static_cast<uint32_t>(par2_slice_count(file.size(), slice_size));
  for (uint32_t i = 0; i < slices; ++i) {
    const std::string s = slice_of(file, slice_size, i);
    e.add_slice(i, s.data(), s.size());
  }
  return e;
}

Par2Set scan(const std::string& file, uint64_t slice_size, const std::string& name = "f.bin") {
  Par2Scan s(slice_size);
  s.add(file.data(), file.size());
  return s.finish(name);
}

// The first constants' logarithms skip the multiples of 3 and 5 (and, later, 17 and 257).
TEST(Par2, InputSliceConstantsArePowersOfTwoSkippingMultiplesOf3_5_17_257) {
  const uint32_t logs[] = {1, 2, 4, 7, 8, 11, 13, 14, 16, 19, 22, 23, 26, 28, 29, 31, 32, 37};
  for (uint32_t i = 0; i < std::size(logs); ++i) {
    EXPECT_EQ(par2_factor(i, 1), gf16_power(2, logs[i])) << i;
    EXPECT_EQ(par2_factor(i, 0), 1);
    EXPECT_EQ(par2_factor(i, 3), gf16_power(2, 3 * logs[i]));
  }
  // No constant repeats: each slice has its own.
  std::vector<uint16_t> all;
  for (uint32_t i = 0; i < par2_most_slices; ++i) all.push_back(par2_factor(i, 1));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// A scan fed one byte at a time finds what a scan of the whole finds; the slice checksums
// are those of the slices padded with zeros, the head MD5 that of the first 16 KiB.
TEST(Par2, ScanInPiecesMatchesTheWholeFile) {
  const std::string file = random_bytes(20000, 1);
  Par2Scan s(4096);
  for (char c : file) s.add(&c, 1);
  const Par2Set a = s.finish("f.bin");
  const Par2Set b = scan(file, 4096);
  EXPECT_EQ(a.slices, b.slices);
  EXPECT_EQ(a.md5, md5_of(file.data(), file.size()));
  EXPECT_EQ(a.head_md5, md5_of(file.data(), 16384));
  EXPECT_EQ(a.file_id, b.file_id);
  EXPECT_EQ(a.set_id, b.set_id);
  ASSERT_EQ(a.slices.size(), 5U);
  std::string last = file.substr(4 * 4096);
  last.resize(4096, '\0');
  EXPECT_EQ(a.slices[4].md5, md5_of(last.data(), last.size()));
  EXPECT_EQ(a.slices[4].crc32, crc32_update(0, last.data(), last.size()));
}

TEST(Par2, NamesItsFilesAsClientsDo) {
  EXPECT_EQ(par2_index_name("IMG_2041.JPG"), "IMG_2041.JPG.par2");
  EXPECT_EQ(par2_recovery_name("a.bin", 0, 3), "a.bin.vol0+1.par2");
  EXPECT_EQ(par2_recovery_name("a.bin", 0, 12), "a.bin.vol00+1.par2");
  EXPECT_EQ(par2_recovery_name("a.bin", 11, 12), "a.bin.vol11+1.par2");
  EXPECT_EQ(par2_recovery_name("a.bin", 99, 100), "a.bin.vol099+1.par2");
}

// The index and a recovery file parse back to the set they were made of, between other
// bytes and in any order; damaged, unknown and foreign packets are passed over.
TEST(Par2, PacketsParseBackAndDamagedOrForeignOnesArePassedOver) {
  const std::string file = random_bytes(10001, 2);
  const Par2Set set = scan(file, 1000);
  const Par2Encoder e = encode(file, 1000, 0, 2);
  const std::string index = par2_index_file(set);
  const std::string rec0 = par2_recovery_file(set, 0, e.recovery(0));
  const std::string rec1 = par2_recovery_file(set, 1, e.recovery(1));

  Par2Found found;
  par2_parse(rec1.data(), rec1.size(), found);
  const std::string noise = std::string("PAR2\0PKT and other text", 23) + random_bytes(77, 3);
  const std::string pile = noise + index + noise + rec0;
  par2_parse(pile.data(), pile.size(), found);
  EXPECT_TRUE(found.main && found.file_description && found.slice_checksums);
  EXPECT_EQ(found.set.slice_size, 1000U);
  EXPECT_EQ(found.set.name, "f.bin");
  EXPECT_EQ(found.set.size, file.size());
  EXPECT_EQ(found.set.md5, set.md5);
  EXPECT_EQ(found.set.head_md5, set.head_md5);
  EXPECT_EQ(found.set.file_id, set.file_id);
  EXPECT_EQ(found.set.set_id, set.set_id);
  EXPECT_EQ(found.set.slices, set.slices);
  EXPECT_EQ(found.creator, "veldor 2.0.0");
  ASSERT_EQ(found.recovery.size(), 2U);  // the copies of main, file description... are one
  EXPECT_EQ(found.recovery[0].exponent, 1U);
  EXPECT_EQ(std::memcmp(found.recovery[0].data.data(), e.recovery(1), 1000), 0);
  EXPECT_EQ(found.skipped, 2);  // the noise's magic

  // A byte changed in the recovery slice: that packet alone is lost.
  std::string damaged = rec0;
  damaged[damaged.size() - 200] ^= 1;
  // A packet of a type not known here, with a good MD5.
  std::string unknown = par2_creator_packet(set);
  unknown[48 + 8] = 'X';
  const Md5Digest hash = md5_of(unknown.data() + 32, unknown.size() - 32);
  std::memcpy(unknown.data() + 16, hash.data(), 16);
  // A whole set of another file.
  const std::string other_file = random_bytes(5000, 4);
  const std::string other = par2_index_file(scan(other_file, 1000, "g.bin"));
  Par2Found some;
  const std::string mixed = damaged + unknown + other;
  par2_parse(mixed.data(), mixed.size(), some);
  EXPECT_TRUE(some.main && some.file_description);
  EXPECT_FALSE(some.slice_checksums);
  EXPECT_EQ(some.set.set_id, set.set_id);
  EXPECT_TRUE(some.recovery.empty());
  EXPECT_EQ(some.skipped, 2 + 4);  // the damaged and the unknown; the other set's four

  // Cut short: the packets that end past the bytes are not there.
  Par2Found cut;
  par2_parse(index.data(), index.size() - 1, cut);
  EXPECT_TRUE(cut.main && cut.file_description && cut.slice_checksums);
  EXPECT_TRUE(cut.creator.empty());
}

// Recovery slices computed in passes of a few exponents each equal those of one pass.
TEST(Par2, EncoderInPassesGivesTheSameSlices) {
  const std::string file = random_bytes(9999, 5);
  const Par2Encoder whole = encode(file, 1000, 0, 5);
  for (uint32_t first : {0U, 2U, 4U}) {
    const Par2Encoder part = encode(file, 1000, first, first == 4 ? 1 : 2);
    for (uint32_t k = 0; k < part.count(); ++k) {
      EXPECT_EQ(std::memcmp(part.recovery(k), whole.recovery(first + k), 1000), 0) << first + k;
    }
  }
}

struct RebuildCase {
  const char* what;
  size_t size;
  uint64_t slice_size;
  uint32_t recovery;
  std::vector<uint32_t> lost;
  size_t strip;  // bytes a pass, 0 for the whole slice
};

// Lost slices rebuilt from the recovery slices: first, middle, the short last one, as many
// as there are recovery slices, in one pass or in strips; one more than the recovery
// slices cannot be solved.
TEST(Par2, LostSlicesAreRebuiltInOnePassOrInStrips) {
  const RebuildCase cases[] = {
      {"first", 10000, 1000, 2, {0}, 0},
      {"middle", 10000, 1000, 2, {4}, 0},
      {"the short last", 10001, 1000, 2, {10}, 0},
      {"as many as recovery slices", 10001, 1000, 3, {0, 5, 10}, 0},
      {"in strips", 10001, 1000, 3, {1, 2, 10}, 300},
      {"strips that do not divide the slice", 9999, 1000, 2, {9, 3}, 334},
      {"one slice", 5, 8, 1, {0}, 0},
      {"all", 4000, 1000, 4, {0, 1, 2, 3}, 0},
  };
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = random_bytes(c.size, static_cast<unsigned>(c.size));
    const Par2Encoder e = encode(file, c.slice_size, 0, c.recovery);
    std::vector<uint32_t> available;
    for (uint32_t k = 0; k < c.recovery; ++k) available.push_back(k);
    Par2Solution solution;
    ASSERT_TRUE(par2_solve(c.lost, available, solution));
    const auto slices = static_cast<uint32_t>(par2_slice_count(c.size, c.slice_size));
    const size_t strip = c.strip ? c.strip : static_cast<size_t>(c.slice_size);
    std::vector<std::string> rebuilt(c.lost.size());
    for (size_t at = 0; at < c.slice_size; at += strip) {
      const size_t len = std::min<size_t>(strip, static_cast<size_t>(c.slice_size) - at);
      Par2Rebuild r(solution, len);
      for (uint32_t i = 0; i < slices; ++i) {
        if (std::count(c.lost.begin(), c.lost.end(), i)) continue;
        const std::string s = slice_of(file, c.slice_size, i);
        if (at < s.size()) r.add_input(i, s.data() + at, std::min(len, s.size() - at));
      }
      for (size_t k = 0; k < solution.exponents.size(); ++k) {
        r.add_recovery(k, e.recovery(solution.exponents[k]) + at, len);
      }
      r.finish();
      for (size_t j = 0; j < c.lost.size(); ++j) {
        rebuilt[j].append(reinterpret_cast<const char*>(r.rebuilt(j)), len);
      }
    }
    for (size_t j = 0; j < c.lost.size(); ++j) {
      std::string want = slice_of(file, c.slice_size, solution.lost[j]);
      want.resize(static_cast<size_t>(c.slice_size), '\0');
      EXPECT_EQ(rebuilt[j], want) << "slice " << solution.lost[j];
    }
  }
  Par2Solution none;
  EXPECT_FALSE(par2_solve({0, 1, 2}, {0, 1}, none));
}

// Slices 0 and 2 have the constants 2^1 and 2^4, whose powers of exponent 65535 / 3
// are equal: with the recovery slices of exponents 0 and 21845 the matrix is singular. The
// solve then takes another choice, and fails when there is none.
TEST(Par2, ASingularChoiceIsReplacedOrReported) {
  ASSERT_EQ(par2_factor(0, 21845), par2_factor(2, 21845));
  Par2Solution solution;
  EXPECT_FALSE(par2_solve({0, 2}, {0, 21845}, solution));
  ASSERT_TRUE(par2_solve({0, 2}, {0, 21845, 7}, solution));
  EXPECT_EQ(solution.exponents, (std::vector<uint32_t>{0, 7}));

  const std::string file = random_bytes(4000, 6);
  Par2Rebuild r(solution, 1000);
  for (uint32_t i : {1U, 3U}) r.add_input(i, file.data() + i * 1000, 1000);
  for (size_t k = 0; k < 2; ++k) {
    r.add_recovery(k, encode(file, 1000, solution.exponents[k], 1).recovery(0), 1000);
  }
  r.finish();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.rebuilt(0)), 1000), file.substr(0, 1000));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.rebuilt(1)), 1000),
            file.substr(2000, 1000));
}

}  // namespace
}  // namespace veldor
