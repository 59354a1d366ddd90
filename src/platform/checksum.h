// CRC-32, the checksum of gzip, zip and PNG, over the zlib library's calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldor {

// The CRC-32 of `crc`'s bytes followed by the n bytes at data; 0 starts a new one.
uint32_t crc32_update(uint32_t crc, const void* data, size_t n);
// The CRC-32 of two pieces joined, from the CRC of each and the second one's length.
uint32_t crc32_combine_pieces(uint32_t first, uint32_t second, int64_t second_length);

}  // namespace veldor
