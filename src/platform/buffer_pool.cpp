// The buffers of streams, kept for the next open: a run of small section files opens
// thousands of streams, and a merge reads several of them ahead. Fresh pages of the system
// read as zeros, so what hot paths read past the data is always some defined byte, and the
// pages a small file never touches are never made.
#include "platform/buffer_pool.h"

#include <mutex>

#include "platform/os.h"

namespace veldor {
namespace {

constexpr size_t kept_buffers = 40;
// Streams open and close on several threads; the lock is held for a few instructions.
std::mutex spare_lock;
unsigned char* spare_buffers[kept_buffers];
size_t spare_count = 0;

}  // namespace

unsigned char* take_buffer(size_t size) {
  {
    std::lock_guard hold(spare_lock);
    if (spare_count > 0) return spare_buffers[--spare_count];
  }
  return static_cast<unsigned char*>(os_map_pages(size));
}

void give_back_buffer(unsigned char* pages, size_t size) {
  {
    std::lock_guard hold(spare_lock);
    if (spare_count < kept_buffers) {
      spare_buffers[spare_count++] = pages;
      return;
    }
  }
  os_unmap_pages(pages, size);
}

}  // namespace veldor
