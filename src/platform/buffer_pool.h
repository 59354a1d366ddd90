// The buffers of streams: pages of their own, kept for the next stream once one closes.
#pragma once

#include <cstddef>

namespace veldor {

// A buffer of `size` bytes on fresh or kept pages, zero-filled when fresh; nullptr when
// there is no memory. Every buffer taken has the same size.
unsigned char* take_buffer(size_t size);
// Gives a buffer from take_buffer back: kept for the next one, or to the system.
void give_back_buffer(unsigned char* pages, size_t size);

}  // namespace veldor
