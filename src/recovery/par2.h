// PAR 2.0 recovery sets of one file: its packets built and parsed back, its recovery slices
// computed, and its lost slices solved for. Knows nothing of sections: the encoder feeds it
// the file's bytes and slices, the assembly the slices that arrived.
//
// Memory: every object here holds what its caller asks for and no more (a scan a few
// hundred bytes, an encoder count × slice size, a rebuild lost × strip), so a large set is
// computed in passes: an encoder per range of exponents, a rebuild per strip of the slices.
// Objects are independent, so that encoders of different exponents (or rebuilds of
// different strips) may run on different threads over the same slices.
//
// The encode: a Par2Scan and one or more Par2Encoders are fed the file's slices in order;
// the scan's Par2Set then gives par2_index_file and, with each encoder's slices,
// par2_recovery_file. The rebuild: par2_parse over every recovery and index file found
// gives the set and its recovery slices; par2_solve picks recovery slices for the lost
// slices; a Par2Rebuild is fed the slices that arrived and the chosen recovery slices,
// and gives the lost ones, which the caller checks against the set's MD5s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace veldor {

// The most input slices of a set: the input slice constants run out at 32,768.
inline constexpr uint32_t par2_most_slices = 32768;
// The size of the first part of a file whose MD5 the file description holds.
inline constexpr uint64_t par2_head_size = 16384;
// What the creator packet says.
inline constexpr char par2_creator[] = "veldor 2.0.0";

struct Par2SliceChecksum {
  Md5Digest md5{};
  uint32_t crc32 = 0;
  bool operator==(const Par2SliceChecksum&) const = default;
};

// One protected file and the set that protects it, as its packets tell it.
struct Par2Set {
  uint64_t slice_size = 0;  // a multiple of 4
  std::string name;
  uint64_t size = 0;
  Md5Digest md5{};       // of the whole file
  Md5Digest head_md5{};  // of its first par2_head_size bytes, or all of a smaller file
  Md5Digest file_id{};   // made by par2_make_ids, or read from the packets
  Md5Digest set_id{};
  // The MD5 and CRC-32 of every slice, the last one padded with zero bytes; empty when no
  // slice checksum packet was found.
  std::vector<Par2SliceChecksum> slices;
};

// The number of slices of a file of `size` bytes.
uint64_t par2_slice_count(uint64_t size, uint64_t slice_size);
// Sets file_id and set_id from the other facts.
void par2_make_ids(Par2Set& set);

// A file read once, start to end, in pieces of any size: its size, its MD5s and its slice
// checksums.
class Par2Scan {
 public:
  // slice_size: a multiple of 4, not 0.
  explicit Par2Scan(uint64_t slice_size);
  void add(const void* data, size_t n);
  // The set of the bytes added, under that name, with its ids.
  Par2Set finish(std::string name);

 private:
  void end_slice();
  uint64_t slice_size_;
  uint64_t size_ = 0;
  uint64_t in_slice_ = 0;
  Md5 whole_;
  Md5 head_;
  Md5 slice_md5_;
  uint32_t slice_crc_ = 0;
  std::vector<Par2SliceChecksum> slices_;
};

// The packets, each whole with its header.
std::string par2_main_packet(const Par2Set& set);
std::string par2_file_description_packet(const Par2Set& set);
std::string par2_slice_checksum_packet(const Par2Set& set);
// The recovery slice of that exponent, slice_size bytes.
std::string par2_recovery_slice_packet(const Par2Set& set, uint32_t exponent,
                                       const unsigned char* slice);
std::string par2_creator_packet(const Par2Set& set);

// The index file: main, file description, slice checksums and creator.
std::string par2_index_file(const Par2Set& set);
// The file of one recovery slice: main, file description, the slice and creator.
std::string par2_recovery_file(const Par2Set& set, uint32_t exponent, const unsigned char* slice);
// "NAME.par2", and "NAME.volE+1.par2" for exponent E of `count` recovery files, E padded
// with zeros to the digits of count, as PAR 2.0 clients name them.
std::string par2_index_name(const std::string& name);
std::string par2_recovery_name(const std::string& name, uint32_t exponent, uint32_t count);

struct Par2RecoverySlice {
  uint32_t exponent = 0;
  std::vector<unsigned char> data;
};

// What the packets of one or more files told of one set. The name comes from outside:
// the caller makes it safe (as any name read from its input) before it names a file.
struct Par2Found {
  Par2Set set;  // the facts of the packets found; set_id from the first packet taken
  bool main = false;
  bool file_description = false;
  bool slice_checksums = false;
  std::vector<Par2RecoverySlice> recovery;  // as found, their data slice_size bytes
  std::string creator;
  bool set_known = false;  // a packet was taken, and set.set_id is its set's
  // Packets passed over: damaged (their MD5 fails), of a type not known here, of another
  // set, or of a set of more than one file.
  int skipped = 0;
};
// Adds the packets of the n bytes at data to `found`. Packets may stand anywhere, in any
// order, between any other bytes; one that fails its checks is passed over, and the next
// one is looked for from its second byte on.
void par2_parse(const void* data, size_t n, Par2Found& found);

// A recovery slice packet's header as it stands in the n bytes at data (the packet itself
// may run on past them): its set and exponent, unchecked, since the packet's MD5 covers it
// all. For a set's files read in part; the slice is checked when it is read whole.
struct Par2SliceHeader {
  Md5Digest set_id{};
  uint32_t exponent = 0;
};
std::vector<Par2SliceHeader> par2_recovery_headers(const void* data, size_t n);

// The constant of input slice `index` (from 0, below par2_most_slices) to the power
// `exponent`: the factor of that slice in the recovery slice of that exponent.
uint16_t par2_factor(uint32_t index, uint32_t exponent);

// Recovery slices of the exponents first to first + count - 1, accumulated from input
// slices fed in any order, each once. Holds count × slice_size bytes.
class Par2Encoder {
 public:
  Par2Encoder(uint64_t slice_size, uint32_t first_exponent, uint32_t count);
  // Input slice `index`: its n bytes (n at most the slice size), the rest taken as zero.
  void add_slice(uint32_t index, const void* data, size_t n);
  // The recovery slice of exponent first + k.
  const unsigned char* recovery(uint32_t k) const {
    return data_.data() + static_cast<size_t>(k) * slice_size_;
  }
  uint32_t first_exponent() const { return first_; }
  uint32_t count() const { return count_; }

 private:
  size_t slice_size_;
  uint32_t first_;
  uint32_t count_;
  std::vector<unsigned char> data_;
};

// Which recovery slices rebuild which lost input slices: lost[j] is the sum over k of
// inverse[j × n + k] times recovery slice exponents[k] with the other input slices' part
// taken out (n = lost.size()).
struct Par2Solution {
  std::vector<uint32_t> lost;
  std::vector<uint32_t> exponents;
  std::vector<uint16_t> inverse;
};
// Solves for the lost input slices (indices, each once) from recovery slices of the
// `available` exponents: the first lost.size() of them when they can, otherwise another
// choice among them. False when no choice can: too few, or the matrix of every choice is
// singular.
bool par2_solve(const std::vector<uint32_t>& lost, const std::vector<uint32_t>& available,
                Par2Solution& solution);

// The rebuild of the lost slices of a solution over one strip of `length` bytes of every
// slice (the whole slices, or one strip a pass when lost × slice size would be too much;
// a strip starts at an even offset, since a word is never cut).
// Holds lost × length bytes and a little more, all taken when it is made (nothing is
// allocated after, so that its calls may run on other threads), and the solution, which
// must outlive it.
class Par2Rebuild {
 public:
  Par2Rebuild(const Par2Solution& solution, size_t length);
  // Input slice `index`, one that arrived, each once: its n bytes of the strip (n at most
  // length), the rest taken as zero.
  void add_input(uint32_t index, const void* data, size_t n);
  // The recovery slice of the solution's k-th exponent: its bytes of the strip.
  void add_recovery(size_t k, const void* data, size_t n);
  // Once every input slice but the lost and every recovery slice of the solution is in.
  void finish();
  // After finish: the strip of slice solution.lost[j].
  const unsigned char* rebuilt(size_t j) const { return data_.data() + j * stride_; }

 private:
  const Par2Solution& solution_;
  size_t stride_;  // length rounded up to whole words
  std::vector<unsigned char> data_;
  std::vector<unsigned char> copy_;  // finish's copies of one step of every strip
};

}  // namespace veldor
