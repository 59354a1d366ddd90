// Guarded memory from anonymous mappings, the guards made inaccessible with mprotect.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "guarded.h"

namespace veldor_test {

Guarded::Guarded(size_t most) {
  page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages, since protection works by page: with 4096-byte pages, 5000 bytes
  // become 8192.
  inner_ = (most + page_ - 1) / page_ * page_;
  void* p = mmap(nullptr, inner_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
  base_ = static_cast<unsigned char*>(p);
  if (mprotect(base_, page_, PROT_NONE) != 0 ||
      mprotect(base_ + page_ + inner_, page_, PROT_NONE) != 0) {
    // The destructor does not run when a constructor throws, so the mapping is released here.
    munmap(base_, inner_ + 2 * page_);
    throw std::runtime_error("mprotect failed");
  }
}

Guarded::~Guarded() { munmap(base_, inner_ + 2 * page_); }

unsigned char* Guarded::at_front(size_t size) { return fill(base_ + page_, size); }

// The last byte touches the back guard: 100 bytes of an 8192-byte middle start at its offset 8092.
// Front and back buffers share that middle and overlap when their sizes add up to more.
unsigned char* Guarded::at_back(size_t size) { return fill(base_ + page_ + inner_ - size, size); }

unsigned char* Guarded::fill(unsigned char* p, size_t size) const {
  if (size > inner_) throw std::runtime_error("guarded buffer too small");
  std::memset(p, 0x5A, size);
  return p;
}

}  // namespace veldor_test
