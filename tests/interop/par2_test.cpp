// The PAR 2.0 module against Debian's par2: the packets it builds equal par2's byte for
// byte, par2 verifies and repairs with a set it wrote, and it rebuilds lost slices from
// par2's own recovery slices. par2 must be installed: without it these tests fail.
#include "recovery/par2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assertions.h"
#include "process.h"
#include "tempdir.h"

namespace fs = std::filesystem;
using namespace veldor_test;
using namespace veldor;

namespace {

const std::string par2_program = "/usr/bin/par2";

RunResult par2(const std::vector<std::string>& args, const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  options.stdin_null = true;
  options.timeout_s = 120;
  return run(par2_program, args, options);
}

// The packets of a file written by par2, back to back, by type (and exponent for recovery
// slices).
std::map<std::string, std::string> packets_of(const std::string& file) {
  std::map<std::string, std::string> packets;
  for (size_t at = 0; at + 64 <= file.size();) {
    EXPECT_EQ(file.compare(at, 8, std::string("PAR2\0PKT", 8)), 0) << "at " << at;
    uint64_t length = 0;
    std::memcpy(&length, file.data() + at + 8, 8);
    std::string key = file.substr(at + 48, 16);
    if (key.compare(8, 8, "RecvSlic") == 0) key += std::to_string(file[at + 64] & 0xFF);
    packets[key] = file.substr(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
  }
  return packets;
}

std::string key(const std::string& packet) {
  std::string k = packet.substr(48, 16);
  if (k.compare(8, 8, "RecvSlic") == 0) k += std::to_string(packet[64] & 0xFF);
  return k;
}

struct SetCase {
  const char* name;
  size_t size;
  uint64_t slice_size;
  uint32_t recovery;
};

// A short last slice, an exact multiple of the slice size, one byte, a file past the first
// 16 KiB that the head MD5 covers, a name with a blank, more recovery slices than input
// slices. (par2 0.8.1 itself fails on a name of one character.)
const SetCase set_cases[] = {
    {"f.bin", 10001, 1000, 3}, {"g.bin", 12288, 4096, 2},      {"h.b", 1, 4, 1},
    {"i.dat", 40000, 8192, 4}, {"my file.dat", 3000, 400, 12},
};

Par2Set scan(const std::string& file, const SetCase& c) {
  Par2Scan s(c.slice_size);
  s.add(file.data(), file.size());
  return s.finish(c.name);
}

Par2Encoder encode(const std::string& file, const SetCase& c) {
  Par2Encoder e(c.slice_size, 0, c.recovery);
  for (uint32_t i = 0; i * c.slice_size < file.size(); ++i) {
    const std::string s = file.substr(static_cast<size_t>(i * c.slice_size),
                                      static_cast<size_t>(c.slice_size));
    e.add_slice(i, s.data(), s.size());
  }
  return e;
}

// par2's recovery set of the file: its files' names and bytes.
std::map<std::string, std::string> par2_create(const SetCase& c, const std::string& file) {
  TempDir dir;
  dir.write(c.name, file);
  const RunResult r = par2({"create", "-q", "-q", "-s" + std::to_string(c.slice_size),
                            "-c" + std::to_string(c.recovery), "-n1", "set.par2", c.name},
                           dir.path());
  EXPECT_TRUE(succeeded(r)) << r.out << r.err;
  std::map<std::string, std::string> files;
  for (const std::string& name : entries(dir.path())) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".par2") == 0) {
      files[name] = dir.read(name);
    }
  }
  return files;
}

// Our set of the file written beside it: the index and one file per recovery slice.
void write_our_set(const TempDir& dir, const SetCase& c, const std::string& file) {
  const Par2Set set = scan(file, c);
  const Par2Encoder e = encode(file, c);
  dir.write(c.name, file);
  dir.write("set.par2", par2_index_file(set));
  for (uint32_t k = 0; k < c.recovery; ++k) {
    dir.write(par2_recovery_name("set", k, c.recovery), par2_recovery_file(set, k, e.recovery(k)));
  }
}

TEST(Par2Peer, PacketsEqualThoseThatPar2Writes) {
  for (const SetCase& c : set_cases) {
    SCOPED_TRACE(c.name);
    const std::string file = random_bytes(c.size, static_cast<unsigned>(c.size));
    std::map<std::string, std::string> theirs;
    for (const auto& [name, bytes] : par2_create(c, file)) theirs.merge(packets_of(bytes));
    const Par2Set set = scan(file, c);
    const Par2Encoder e = encode(file, c);
    std::vector<std::string> ours = {par2_main_packet(set), par2_file_description_packet(set),
                                     par2_slice_checksum_packet(set)};
    for (uint32_t k = 0; k < c.recovery; ++k) {
      ours.push_back(par2_recovery_slice_packet(set, k, e.recovery(k)));
    }
    for (const std::string& packet : ours) {
      ASSERT_EQ(theirs.count(key(packet)), 1U) << key(packet).substr(8);
      EXPECT_TRUE(packet == theirs[key(packet)]) << key(packet).substr(8) << " differs";
    }
    EXPECT_EQ(theirs.size(), ours.size() + 1);  // and their creator packet
  }
}

// par2 verifies our set, and repairs with it a file whose slices were damaged, cut off
// or both, as many as there are recovery slices.
TEST(Par2Peer, Par2VerifiesAndRepairsWithOurSet) {
  for (const SetCase& c : set_cases) {
    SCOPED_TRACE(c.name);
    const std::string file = random_bytes(c.size, static_cast<unsigned>(c.size) + 7);
    TempDir dir;
    write_our_set(dir, c, file);
    const RunResult verify = par2({"verify", "-q", "-q", "set.par2"}, dir.path());
    EXPECT_TRUE(succeeded(verify)) << verify.out << verify.err;

    // The first slice damaged, and the last ones cut off (the first of them in its
    // middle), R in all, or every slice where there are fewer.
    std::string damaged = file;
    damaged[0] = static_cast<char>(damaged[0] ^ 0x55);
    const uint64_t slices = par2_slice_count(c.size, c.slice_size);
    const uint64_t cut = std::min<uint64_t>(c.recovery - 1, slices - 1);
    if (cut > 0) {
      damaged.resize(static_cast<size_t>((slices - cut) * c.slice_size + c.slice_size / 2));
    }
    dir.write(c.name, damaged);
    const RunResult repair = par2({"repair", "-q", "-q", "set.par2"}, dir.path());
    EXPECT_TRUE(succeeded(repair)) << repair.out << repair.err;
    EXPECT_TRUE(same_bytes(dir.read(c.name), file));
  }
}

// An encode with --recovery, from a pipe: the recovery sections BASE.r1..rR and the index
// run BASE.p1 decode (with the described form, -D) into a PAR 2.0 set whose
// packets equal those that par2 writes for the same file, slice size and count; par2
// verifies the decoded data with it and repairs the data with slices damaged or missing.
TEST(Par2Peer, RecoverySectionsDecodeToASetThatPar2Uses) {
  // 20,000 bytes at --size=4000 with 15 cells: 8 slices of 2,520 bytes, 3 recovery slices.
  const std::string file = random_bytes(20000, 25);
  const SetCase c{"data.bin", file.size(), 2520, 3};
  std::map<std::string, std::string> theirs;
  for (const auto& [name, bytes] : par2_create(c, file)) theirs.merge(packets_of(bytes));
  // From a file (read beside the data sections), and from a pipe (read after them) with
  // room for two recovery slices at a time, so in two passes.
  std::string out;
  TempDir file_dir;
  TempDir pipe_dir;
  for (const TempDir* dir : {&file_dir, &pipe_dir}) {
    const bool pipe = dir == &pipe_dir;
    SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
    if (!pipe) dir->write("data.bin", file);
    RunOptions options;
    options.cwd = dir->path();
    options.input = pipe ? file : "";
    if (pipe) options.env = {"VELDOR_RECOVERY_MEMORY=5040"};
    ASSERT_TRUE(succeeded(run(
        veldor_path(),
        {"--encode", "--size=4000", "--recovery=30", "--name=data.bin", pipe ? "-" : "data.bin"},
        options)));
    out = dir->file("out");
    fs::create_directory(out);
    ASSERT_TRUE(succeeded(run_veldor({"-M", "-D../data.1"}, out)));
    ASSERT_TRUE(succeeded(run_veldor({"-D../data.p1"}, out)));  // an index of one section
    EXPECT_FALSE(dir->exists("data.p2"));
    for (int j = 1; j <= 3; ++j) {
      ASSERT_TRUE(succeeded(run_veldor({"-D../data.r" + std::to_string(j)}, out)));
    }
    EXPECT_FALSE(dir->exists("data.r4"));
    EXPECT_EQ(entries(out),
              (std::set<std::string>{"data.bin", "data.bin.par2", "data.bin.vol0+1.par2",
                                     "data.bin.vol1+1.par2", "data.bin.vol2+1.par2"}));
    EXPECT_TRUE(same_bytes(read_file(out + "/data.bin"), file));
    std::map<std::string, std::string> ours;
    for (const std::string& name : entries(out)) {
      if (name != "data.bin") ours.merge(packets_of(read_file(out + "/" + name)));
    }
    ASSERT_EQ(ours.size(), theirs.size());  // main, description, checksums, 3 slices, creator
    for (const auto& [type, packet] : theirs) {
      if (type.compare(8, 7, "Creator") == 0) continue;
      EXPECT_TRUE(ours[type] == packet) << type.substr(8) << " differs";
    }
  }

  const RunResult verify = par2({"verify", "-q", "-q", "data.bin.par2"}, out);
  EXPECT_TRUE(succeeded(verify)) << verify.out << verify.err;
  struct Damage {
    const char* what;
    std::string bytes;
  };
  std::string changed = file;
  changed[100] ^= 1;
  changed[3 * 2520 + 7] ^= 0x40;
  const Damage damages[] = {
      {"two slices changed", changed},
      {"the last three slices missing", file.substr(0, 5 * 2520)},
      {"the first slice changed, the last two missing",
       changed.substr(0, 200) + file.substr(200, 6 * 2520 - 200)},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    write_file(out + "/data.bin", d.bytes);
    const RunResult repair = par2({"repair", "-q", "-q", "data.bin.par2"}, out);
    EXPECT_TRUE(succeeded(repair)) << repair.out << repair.err;
    EXPECT_TRUE(same_bytes(read_file(out + "/data.bin"), file));
    for (const std::string& name : entries(out)) {
      if (name.find(".bin.1") != std::string::npos) fs::remove(out + "/" + name);  // par2's backup
    }
  }
}

// Lost slices rebuilt by our solver from the recovery slices of par2's set, found by our
// parser among its files.
TEST(Par2Peer, OurRebuildUsesPar2sRecoverySlices) {
  for (const SetCase& c : set_cases) {
    SCOPED_TRACE(c.name);
    const std::string file = random_bytes(c.size, static_cast<unsigned>(c.size) + 9);
    Par2Found found;
    for (const auto& [name, bytes] : par2_create(c, file)) {
      par2_parse(bytes.data(), bytes.size(), found);
    }
    ASSERT_TRUE(found.main && found.file_description && found.slice_checksums);
    EXPECT_EQ(found.skipped, 0);
    EXPECT_EQ(found.set.name, c.name);
    EXPECT_EQ(found.set.size, c.size);
    ASSERT_EQ(found.recovery.size(), c.recovery);
    const auto slices = static_cast<uint32_t>(par2_slice_count(c.size, c.slice_size));
    // The last slices lost, as many as can be rebuilt.
    std::vector<uint32_t> lost;
    for (uint32_t i = slices; i-- > 0 && lost.size() < c.recovery;) lost.push_back(i);
    std::vector<uint32_t> available;
    for (const Par2RecoverySlice& r : found.recovery) available.push_back(r.exponent);
    Par2Solution solution;
    ASSERT_TRUE(par2_solve(lost, available, solution));
    const auto slice_size = static_cast<size_t>(c.slice_size);
    Par2Rebuild rebuild(solution, slice_size);
    for (uint32_t i = 0; i < slices; ++i) {
      if (std::count(lost.begin(), lost.end(), i)) continue;
      rebuild.add_input(i, file.data() + i * slice_size,
                        std::min(slice_size, file.size() - i * slice_size));
    }
    for (size_t k = 0; k < solution.exponents.size(); ++k) {
      const auto r = std::find_if(found.recovery.begin(), found.recovery.end(),
                                  [&](auto& f) { return f.exponent == solution.exponents[k]; });
      rebuild.add_recovery(k, r->data.data(), slice_size);
    }
    rebuild.finish();
    for (size_t j = 0; j < lost.size(); ++j) {
      std::string want = file.substr(std::min(file.size(), solution.lost[j] * slice_size),
                                     slice_size);
      want.resize(slice_size, '\0');
      EXPECT_EQ(std::memcmp(rebuild.rebuilt(j), want.data(), slice_size), 0)
          << "slice " << solution.lost[j];
    }
  }
}

}  // namespace
