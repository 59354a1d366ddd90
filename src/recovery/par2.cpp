// PAR 2.0 packets, the file scan, and the recovery slices of the encode.
#include "recovery/par2.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "format/gf16.h"
#include "platform/checksum.h"

namespace veldor {
namespace {

// Builds PAR 2.0 packets, finds them again among arbitrary bytes, and computes the checksums and
// recovery slices of one file. Par2Scan hashes the bytes as they pass, and its finish() derives
// the ids, which must be set before any packet is built, since packet() copies the set id into the
// header. In the other direction par2_parse looks for the magic, take_packet checks length, MD5
// and set id, and the body is merged by type into a Par2Found that grows from call to call.
// Par2Encoder works apart from the packets, adding each input slice, times its factor, into its
// recovery slices.
constexpr char magic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
constexpr size_t header_size = 64;
// Offsets in the header: the packet's length, its MD5 (of everything from the set id on),
// the set id and the type.
constexpr size_t length_at = 8;
constexpr size_t hash_at = 16;
constexpr size_t set_id_at = 32;
constexpr size_t type_at = 48;

using Type = char[16];
constexpr Type main_type = {'P', 'A', 'R', ' ', '2',  '.',  '0',  '\0',
                            'M', 'a', 'i', 'n', '\0', '\0', '\0', '\0'};
constexpr Type file_description_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                        'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};
constexpr Type slice_checksum_type = {'P', 'A', 'R', ' ', '2',  '.',  '0',  '\0',
                                      'I', 'F', 'S', 'C', '\0', '\0', '\0', '\0'};
constexpr Type recovery_slice_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                      'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'};
constexpr Type creator_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                               'C', 'r', 'e', 'a', 't', 'o', 'r', '\0'};

// Lowest byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_digest(std::string& out, const Md5Digest& d) {
  out.append(reinterpret_cast<const char*>(d.data()), d.size());
}
// Text padded with zero bytes to a multiple of 4, as names and the creator are stored.
void put_padded(std::string& out, const std::string& text) {
  out += text;
  // The outer % 4 keeps text that already fits from gaining four bytes: 8 characters get none, 5
  // get 3.
  out.append((4 - text.size() % 4) % 4, '\0');
}

uint32_t get_u32(const unsigned char* p) {
  uint32_t v = 0;
  // Read byte by byte, so p needs no alignment; a packet may start at any offset. The caller has
  // checked that the bytes are there.
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t get_u64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
Md5Digest get_digest(const unsigned char* p) {
  Md5Digest d;
  std::memcpy(d.data(), p, d.size());
  return d;
}
// Stored text without the zero bytes that pad it.
std::string get_padded(const unsigned char* p, size_t n) {
  while (n > 0 && p[n - 1] == '\0') --n;
  return {reinterpret_cast<const char*>(p), n};
}

// A whole packet of that type around its body: the header, whose MD5 covers the set id,
// the type and the body.
std::string packet(const Md5Digest& set_id, const Type& type, const std::string& body) {
  std::string p(magic, sizeof magic);
  put_u64(p, header_size + body.size());
  // The placeholder puts the later fields at their offsets. It lies before set_id_at, so its zeros
  // are not part of what is hashed.
  p.append(16, '\0');  // the MD5, below
  put_digest(p, set_id);
  p.append(type, sizeof(Type));
  p += body;
  const Md5Digest hash = md5_of(p.data() + set_id_at, p.size() - set_id_at);
  std::memcpy(p.data() + hash_at, hash.data(), hash.size());
  return p;
}

// 8 + 4 + 16 = 28 bytes, the size take_main insists on. The set id is the MD5 of exactly these
// bytes, so a change of layout here changes the ids.
std::string main_body(const Par2Set& set) {
  std::string body;
  put_u64(body, set.slice_size);
  put_u32(body, 1);
  put_digest(body, set.file_id);
  return body;
}

Md5Digest file_id_of(const Par2Set& set) {
  std::string facts;
  put_digest(facts, set.head_md5);
  put_u64(facts, set.size);
  // The name goes in without its padding; take_file_description strips the padding before it
  // computes the id again, so both sides agree.
  facts += set.name;
  return md5_of(facts.data(), facts.size());
}

// The logarithms (base 2) of the input slice constants: the numbers from 1 up that 3, 5,
// 17 and 257 do not divide, so that each constant's order is the group's whole order.
const std::vector<uint16_t>& constant_logs() {
  // Built once, at the first call; the language makes that initialization safe when encoders on
  // several threads arrive together.
  static const std::vector<uint16_t> logs = [] {
    std::vector<uint16_t> v;
    v.reserve(par2_most_slices);
    for (uint32_t n = 1; v.size() < par2_most_slices; ++n) {
      // Leaves 1, 2, 4, 7, 8, 11, 13, 14, 16, 19 and so on. As 3 × 5 × 17 × 257 = 65535, exactly
      // 32768 such numbers lie below 65535, so the last one still fits 16 bits.
      if (n % 3 != 0 && n % 5 != 0 && n % 17 != 0 && n % 257 != 0) {
        v.push_back(static_cast<uint16_t>(n));
      }
    }
    return v;
  }();
  return logs;
}

// The body of a packet of one type (n bytes, its packet's MD5 checked) taken into
// `found`; false when it does not fit what was found before or is not of a set of one file.
bool take_main(const unsigned char* body, size_t n, Par2Found& found) {
  // The size is tested first, so the reads below stay inside the body.
  if (n != 12 + 16 || get_u32(body + 8) != 1) return false;
  const uint64_t slice_size = get_u64(body);
  const Md5Digest file_id = get_digest(body + 12);
  if (slice_size == 0 || slice_size % 4 != 0) return false;
  // take_packet has already put this packet's own set id into found, so this compares the header's
  // id with the body it is made from.
  if (md5_of(body, n) != found.set.set_id) return false;
  if (found.file_description && file_id != found.set.file_id) return false;
  found.set.slice_size = slice_size;
  found.set.file_id = file_id;
  found.main = true;
  // Recovery slices found before the main packet that are not of its slice size.
  const auto wrong = std::remove_if(
      found.recovery.begin(), found.recovery.end(),
      [&](const Par2RecoverySlice& r) { return r.data.size() != slice_size; });
  // These were counted as taken when they were found, since no slice size was known then; they
  // move to the skipped count now.
  found.skipped += static_cast<int>(found.recovery.end() - wrong);
  found.recovery.erase(wrong, found.recovery.end());
  return true;
}

bool take_file_description(const unsigned char* body, size_t n, Par2Found& found) {
  // Three digests and the size take 3 × 16 + 8 = 56 bytes; the rest is the name, so n - 56 below
  // cannot wrap.
  if (n < 56) return false;
  Par2Set facts;
  facts.md5 = get_digest(body + 16);
  facts.head_md5 = get_digest(body + 32);
  facts.size = get_u64(body + 48);
  facts.name = get_padded(body + 56, n - 56);
  const Md5Digest id = get_digest(body);
  // Ties the name, size and head MD5 to the id. The MD5 of the whole file is not part of the id
  // and rests on the packet's own MD5.
  if (file_id_of(facts) != id) return false;
  // The facts were read into a local set, so a refusal here leaves found as it was.
  if ((found.main || found.slice_checksums) && id != found.set.file_id) return false;
  found.set.file_id = id;
  found.set.name = std::move(facts.name);
  found.set.size = facts.size;
  found.set.md5 = facts.md5;
  found.set.head_md5 = facts.head_md5;
  found.file_description = true;
  return true;
}

bool take_slice_checksums(const unsigned char* body, size_t n, Par2Found& found) {
  // The file id, then 20 bytes a slice (MD5 and CRC-32): 76 bytes hold 3 slices. Testing n < 16
  // first keeps the subtraction from wrapping.
  if (n < 16 || (n - 16) % 20 != 0) return false;
  const Md5Digest id = get_digest(body);
  if ((found.main || found.file_description) && id != found.set.file_id) return false;
  found.set.file_id = id;
  // A second copy of the packet replaces the list instead of doubling it.
  found.set.slices.clear();
  for (size_t at = 16; at < n; at += 20) {
    found.set.slices.push_back({get_digest(body + at), get_u32(body + at + 16)});
  }
  found.slice_checksums = true;
  return true;
}

bool take_recovery_slice(const unsigned char* body, size_t n, Par2Found& found) {
  if (n < 4 || (found.main && n - 4 != found.set.slice_size)) return false;
  const uint32_t exponent = get_u32(body);
  for (const Par2RecoverySlice& r : found.recovery) {
    // The first one found is kept. A copy of the same size still counts as taken, so the parser
    // jumps over it whole and does not count it as skipped.
    if (r.exponent == exponent) return r.data.size() == n - 4;  // a copy of one found
  }
  found.recovery.push_back({exponent, std::vector<unsigned char>(body + 4, body + n)});
  return true;
}

// The packet at p, which starts with the magic and has `left` bytes to the end of the
// buffer: its length when it was taken, 0 when it was passed over.
size_t take_packet(const unsigned char* p, size_t left, Par2Found& found) {
  if (left < header_size) return 0;
  const uint64_t length = get_u64(p + length_at);
  // Compared in 64 bits before the cast below, which loses nothing because length is at most left.
  if (length < header_size || length % 4 != 0 || length > left) return 0;
  const auto n = static_cast<size_t>(length);
  if (md5_of(p + set_id_at, n - set_id_at) != get_digest(p + hash_at)) return 0;
  const Md5Digest set_id = get_digest(p + set_id_at);
  if (found.set_known && set_id != found.set.set_id) return 0;
  const Md5Digest before = found.set.set_id;
  // Set before the body is looked at because take_main checks against it; a refused packet gets
  // the earlier id put back below.
  found.set.set_id = set_id;
  const unsigned char* body = p + header_size;
  const size_t body_size = n - header_size;
  const unsigned char* type = p + type_at;
  bool taken = false;
  if (std::memcmp(type, main_type, sizeof(Type)) == 0) {
    taken = take_main(body, body_size, found);
  } else if (std::memcmp(type, file_description_type, sizeof(Type)) == 0) {
    taken = take_file_description(body, body_size, found);
  } else if (std::memcmp(type, slice_checksum_type, sizeof(Type)) == 0) {
    taken = take_slice_checksums(body, body_size, found);
  } else if (std::memcmp(type, recovery_slice_type, sizeof(Type)) == 0) {
    taken = take_recovery_slice(body, body_size, found);
  } else if (std::memcmp(type, creator_type, sizeof(Type)) == 0) {
    found.creator = get_padded(body, body_size);
    taken = true;
  }
  if (!taken) {
    found.set.set_id = before;
    return 0;
  }
  found.set_known = true;
  return n;
}

}  // namespace

// Rounds up: 10 bytes in slices of 4 give 13 / 4 = 3, and an empty file has none. slice_size must
// not be 0.
uint64_t par2_slice_count(uint64_t size, uint64_t slice_size) {
  return (size + slice_size - 1) / slice_size;
}

void par2_make_ids(Par2Set& set) {
  // The file id comes first, since main_body contains it and the set id is the MD5 of that body.
  set.file_id = file_id_of(set);
  const std::string body = main_body(set);
  set.set_id = md5_of(body.data(), body.size());
}

Par2Scan::Par2Scan(uint64_t slice_size) : slice_size_(slice_size) {}

void Par2Scan::add(const void* data, size_t n) {
  auto* p = static_cast<const unsigned char*>(data);
  whole_.update(p, n);
  if (size_ < par2_head_size) {
    // Only what the head still lacks: with 16000 bytes seen, a piece of 1000 gives it 384. size_
    // must therefore grow after this step.
    head_.update(p, static_cast<size_t>(std::min<uint64_t>(n, par2_head_size - size_)));
  }
  size_ += n;
  while (n > 0) {
    // A piece never crosses a slice's end: with slices of 8 and 5 bytes already in, 10 more go in
    // as 3 and then 7.
    const auto piece = static_cast<size_t>(std::min<uint64_t>(n, slice_size_ - in_slice_));
    slice_md5_.update(p, piece);
    slice_crc_ = crc32_update(slice_crc_, p, piece);
    in_slice_ += piece;
    p += piece;
    n -= piece;
    // Closing a slice as soon as it is full keeps in_slice_ below slice_size_, so finish() pads
    // nothing when the file ends on a slice boundary.
    if (in_slice_ == slice_size_) end_slice();
  }
}

void Par2Scan::end_slice() {
  slices_.push_back({slice_md5_.finish(), slice_crc_});
  slice_crc_ = 0;
  in_slice_ = 0;
}

Par2Set Par2Scan::finish(std::string name) {
  if (in_slice_ > 0) {
    // The last slice's checksums are those of the slice padded with zeros.
    const std::vector<unsigned char> zeros(static_cast<size_t>(slice_size_ - in_slice_));
    // The zeros enter the slice's checksums only; the file's size and its whole and head MD5s
    // cover the real bytes alone.
    slice_md5_.update(zeros.data(), zeros.size());
    slice_crc_ = crc32_update(slice_crc_, zeros.data(), zeros.size());
    end_slice();
  }
  Par2Set set;
  set.slice_size = slice_size_;
  set.name = std::move(name);
  set.size = size_;
  set.md5 = whole_.finish();
  set.head_md5 = head_.finish();
  // The list is moved out, so the scan is used up after this.
  set.slices = std::move(slices_);
  // Last, because the ids are made from the slice size, name, size and head MD5 set above.
  par2_make_ids(set);
  return set;
}

std::string par2_main_packet(const Par2Set& set) {
  return packet(set.set_id, main_type, main_body(set));
}

std::string par2_file_description_packet(const Par2Set& set) {
  std::string body;
  put_digest(body, set.file_id);
  put_digest(body, set.md5);
  put_digest(body, set.head_md5);
  put_u64(body, set.size);
  put_padded(body, set.name);
  return packet(set.set_id, file_description_type, body);
}

std::string par2_slice_checksum_packet(const Par2Set& set) {
  std::string body;
  put_digest(body, set.file_id);
  for (const Par2SliceChecksum& s : set.slices) {
    put_digest(body, s.md5);
    put_u32(body, s.crc32);
  }
  return packet(set.set_id, slice_checksum_type, body);
}

std::string par2_recovery_slice_packet(const Par2Set& set, uint32_t exponent,
                                       const unsigned char* slice) {
  std::string body;
  put_u32(body, exponent);
  // Reads slice_size bytes from slice, however short the file's last input slice was.
  body.append(reinterpret_cast<const char*>(slice), static_cast<size_t>(set.slice_size));
  return packet(set.set_id, recovery_slice_type, body);
}

std::string par2_creator_packet(const Par2Set& set) {
  std::string body;
  put_padded(body, par2_creator);
  return packet(set.set_id, creator_type, body);
}

std::string par2_index_file(const Par2Set& set) {
  return par2_main_packet(set) + par2_file_description_packet(set) +
         par2_slice_checksum_packet(set) + par2_creator_packet(set);
}

std::string par2_recovery_file(const Par2Set& set, uint32_t exponent, const unsigned char* slice) {
  return par2_main_packet(set) + par2_file_description_packet(set) +
         par2_recovery_slice_packet(set, exponent, slice) + par2_creator_packet(set);
}

std::string par2_index_name(const std::string& name) { return name + ".par2"; }

std::string par2_recovery_name(const std::string& name, uint32_t exponent, uint32_t count) {
  std::string number = std::to_string(exponent);
  const size_t digits = std::to_string(count).size();
  // For a count of 12, exponent 3 becomes "03". The test also keeps the subtraction from wrapping
  // when the exponent has more digits than the count.
  if (number.size() < digits) number.insert(0, digits - number.size(), '0');
  return name + ".vol" + number + "+1.par2";
}

void par2_parse(const void* data, size_t n, Par2Found& found) {
  auto* p = static_cast<const unsigned char*>(data);
  size_t at = 0;
  while (at + sizeof magic <= n) {
    // Searches only the places where a whole magic still fits: with 8 bytes left, that is just
    // one.
    const void* hit = std::memchr(p + at, magic[0], n - at - sizeof magic + 1);
    if (hit == nullptr) break;
    at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - p);
    if (std::memcmp(p + at, magic, sizeof magic) != 0) {
      ++at;
      continue;
    }
    const size_t taken = take_packet(p + at, n - at, found);
    if (taken > 0) {
      // Jumping over the whole packet keeps a magic that happens to stand in its data from being
      // taken for another packet.
      at += taken;
    } else {
      ++found.skipped;
      // The length of a refused packet may itself be damaged, so the search moves on by one byte
      // and can find a good packet inside its supposed extent.
      ++at;
    }
  }
}

std::vector<Par2SliceHeader> par2_recovery_headers(const void* data, size_t n) {
  auto* p = static_cast<const unsigned char*>(data);
  std::vector<Par2SliceHeader> headers;
  // Needs the 64 header bytes and the 4 of the exponent, but none of the slice's data.
  for (size_t at = 0; at + header_size + 4 <= n; ++at) {
    if (std::memcmp(p + at, magic, sizeof magic) != 0 ||
        std::memcmp(p + at + type_at, recovery_slice_type, sizeof recovery_slice_type) != 0)
      continue;
    Par2SliceHeader header;
    std::memcpy(header.set_id.data(), p + at + set_id_at, header.set_id.size());
    header.exponent = static_cast<uint32_t>(p[at + header_size]) |
                      static_cast<uint32_t>(p[at + header_size + 1]) << 8 |
                      static_cast<uint32_t>(p[at + header_size + 2]) << 16 |
                      static_cast<uint32_t>(p[at + header_size + 3]) << 24;
    headers.push_back(header);
    // With the loop's own step this moves on 68 bytes, to just after the exponent.
    at += header_size + 3;
  }
  return headers;
}

uint16_t par2_factor(uint32_t index, uint32_t exponent) {
  // Raising 2^log to the exponent multiplies the logarithms: index 2 has log 4, so exponent 3
  // gives 2^12. The product can pass 32 bits, hence the 64-bit type; exponent 0 gives the factor 1
  // for every slice.
  const uint64_t log = uint64_t{constant_logs()[index]} * exponent;
  return gf16_power(2, log % gf16_order);
}

Par2Encoder::Par2Encoder(uint64_t slice_size, uint32_t first_exponent, uint32_t count)
    : slice_size_(static_cast<size_t>(slice_size)),
      first_(first_exponent),
      count_(count),
      data_(static_cast<size_t>(slice_size) * count) {}

void Par2Encoder::add_slice(uint32_t index, const void* data, size_t n) {
  auto* src = static_cast<const unsigned char*>(data);
  for (uint32_t k = 0; k < count_; ++k) {
    // Each recovery slice is a row of slice_size_ bytes at k × slice_size_. Addition in this field
    // is XOR, so the order of the slices does not matter, but a slice fed twice would cancel
    // itself out.
    gf16_multiply_add_padded(data_.data() + static_cast<size_t>(k) * slice_size_, src, n,
                             par2_factor(index, first_ + k));
  }
}

}  // namespace veldor
