// Guarded memory from VirtualAlloc, the guards made inaccessible with VirtualProtect.
#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "guarded.h"

namespace veldor_test {

Guarded::Guarded(size_t most) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  page_ = info.dwPageSize;
  // Whole pages are needed because a guard cannot cover part of one: 5000 bytes become 8192 with
  // 4096-byte pages.
  inner_ = (most + page_ - 1) / page_ * page_;
  void* p = VirtualAlloc(nullptr, inner_ + 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::runtime_error("VirtualAlloc failed");
  base_ = static_cast<unsigned char*>(p);
  // VirtualProtect fails without a place to store the previous protection, even though it is not
  // used afterwards.
  DWORD old;
  if (!VirtualProtect(base_, page_, PAGE_NOACCESS, &old) ||
      !VirtualProtect(base_ + page_ + inner_, page_, PAGE_NOACCESS, &old)) {
    // MEM_RELEASE takes the base address and size 0, and frees the whole reservation. The throw
    // below keeps the destructor from running.
    VirtualFree(base_, 0, MEM_RELEASE);
    throw std::runtime_error("VirtualProtect failed");
  }
}

Guarded::~Guarded() { VirtualFree(base_, 0, MEM_RELEASE); }

unsigned char* Guarded::at_front(size_t size) { return fill(base_ + page_, size); }

unsigned char* Guarded::at_back(size_t size) { return fill(base_ + page_ + inner_ - size, size); }

unsigned char* Guarded::fill(unsigned char* p, size_t size) const {
  // Tested before the fill, which would otherwise run into a guard page.
  if (size > inner_) throw std::runtime_error("guarded buffer too small");
  std::memset(p, 0x5A, size);
  return p;
}

}  // namespace veldor_test
