// Memory between two inaccessible pages, for tests that prove a hot path stays in bounds.
#pragma once

#include <cstddef>

namespace veldor_test {

// At least `most` bytes between two inaccessible pages. A buffer placed against either
// guard ends the test with a fault when code touches a byte beyond it.
class Guarded {
 public:
  explicit Guarded(size_t most);
  ~Guarded();
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // `size` bytes (filled with 0x5A) right after the front guard, or right before the back
  // guard.
  unsigned char* at_front(size_t size);
  unsigned char* at_back(size_t size);

 private:
  unsigned char* fill(unsigned char* p, size_t size) const;
  size_t page_ = 0;
  size_t inner_ = 0;
  unsigned char* base_ = nullptr;
};

}  // namespace veldor_test
