// A CRC-32 summed beside the thread that makes the bytes: each large piece on a job of the
// pool, the pieces' values joined in their order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/checksum.h"
#include "platform/os.h"
#include "platform/pool.h"

namespace veldor {

class CrcPieces {
 public:
  // Jobs only where another processor can run them: with one, every piece is summed here.
  CrcPieces();
  ~CrcPieces() { settle(0); }
  CrcPieces(const CrcPieces&) = delete;
  CrcPieces& operator=(const CrcPieces&) = delete;

  // Sums the n bytes at `data` after those given before: a large piece on a job of the
  // pool (after the oldest one when `most_pending` are being summed), a small one here once
  // those before it are done, and any piece here when no job can start. A piece on a job
  // reads its bytes until settle() has waited for it: they stay alive and unchanged till
  // then.
  void add(const void* data, size_t n);
  // Sums them here, after the pieces before them: for bytes that change as soon as this
  // returns.
  void add_here(const void* data, size_t n) {
    settle(0);
    crc_ = crc32_update(crc_, data, n);
  }
  // Waits for the oldest pieces until at most `keep` are being summed.
  void settle(size_t keep);
  // The CRC-32 of every byte given, once every piece is done.
  uint32_t value() {
    settle(0);
    return crc_;
  }

  static constexpr size_t most_pending = 2;
  // A piece smaller than this costs less summed here than handed to a job.
  static constexpr size_t least_beside = 64 * 1024;

 private:
  struct Piece {
    PoolJob job;
    uint32_t crc = 0;  // the piece's own CRC, written by its job
    size_t size = 0;
  };

  Piece pieces_[most_pending];
  size_t oldest_ = 0;   // the place of the oldest piece being summed
  size_t pending_ = 0;  // pieces being summed
  uint32_t crc_ = 0;    // of the bytes before the oldest piece being summed
  bool beside_ = false;
};

// The CRC-32 of the first `size` bytes of `file` (a handle that reads at offsets), read
// back in stretches on jobs of the pool, joined in their order; on this thread alone with
// one processor, and for a stretch whose job cannot start. False when a read failed (`err`
// set) or the file ended before `size` (`err` 0).
bool crc32_of_file(FileHandle file, int64_t size, uint32_t& crc, int& err);

}  // namespace veldor
