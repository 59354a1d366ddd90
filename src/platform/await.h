// Waiting for another thread's handover: a short spin, then a sleep in the kernel.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.h"

namespace veldor {

// A few thousand polls (some tens of microseconds) before a waiting side sleeps: a handover
// by the other side is then mostly seen without a system call on either side.
inline constexpr int spin_rounds = 2000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until `value` is no longer `old` and returns what it became: a short spin, then
// a sleep in the kernel until the other side's wake.
inline uint32_t await_change(const std::atomic<uint32_t>& value, uint32_t old) {
  for (int i = 0; i < spin_rounds; ++i) {
    const uint32_t now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    relax();
  }
  os_wait_while(value, old);
  return value.load(std::memory_order_acquire);
}

}  // namespace veldor
