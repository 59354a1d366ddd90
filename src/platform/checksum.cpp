// CRC-32 over zlib: its calls take 32-bit lengths (and a 32-bit offset on Windows), so
// longer pieces go through in steps.
#include "platform/checksum.h"

#include <zlib.h>

#include <algorithm>

namespace veldor {

namespace {
// The largest step either call takes on every system.
constexpr int64_t crc_step = int64_t{1} << 30;
}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t n) {
  auto* p = static_cast<const unsigned char*>(data);
  uLong c = crc;
  while (n > 0) {
    size_t piece = std::min<size_t>(n, static_cast<size_t>(crc_step));
    c = crc32(c, p, static_cast<uInt>(piece));
    p += piece;
    n -= piece;
  }
  return static_cast<uint32_t>(c);
}

// Joining is linear: the first CRC moved past the second piece's length, then the second
// CRC added; the move goes in steps that every zlib's offset type holds.
uint32_t crc32_combine_pieces(uint32_t first, uint32_t second, int64_t second_length) {
  uLong c = first;
  while (second_length > crc_step) {
    c = crc32_combine(c, 0, static_cast<z_off_t>(crc_step));
    second_length -= crc_step;
  }
  return static_cast<uint32_t>(crc32_combine(c, second, static_cast<z_off_t>(second_length)));
}

}  // namespace veldor
