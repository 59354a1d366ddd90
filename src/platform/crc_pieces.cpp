// A CRC-32 summed in pieces on the pool.
#include "platform/crc_pieces.h"

namespace veldor {

CrcPieces::CrcPieces() : beside_(usable_processors() > 1) {}

void CrcPieces::add(const void* data, size_t n) {
  if (n == 0) return;
  if (beside_ && n >= least_beside) {
    if (pending_ == most_pending) settle(most_pending - 1);
    Piece& piece = pieces_[(oldest_ + pending_) % most_pending];
    piece.size = n;
    uint32_t* out = &piece.crc;
    if (piece.job.start([out, data, n] { *out = crc32_update(0, data, n); })) {
      ++pending_;
      return;
    }
  }
  add_here(data, n);  // after the pieces before it: they are joined in their order
}

void CrcPieces::settle(size_t keep) {
  while (pending_ > keep) {
    Piece& piece = pieces_[oldest_];
    piece.job.wait();
    crc_ = crc32_combine_pieces(crc_, piece.crc, static_cast<int64_t>(piece.size));
    oldest_ = (oldest_ + 1) % most_pending;
    --pending_;
  }
}

}  // namespace veldor
