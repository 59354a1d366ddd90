// A CRC-32 summed in pieces on the pool.
#include "platform/crc_pieces.h"

#include <algorithm>
#include <cerrno>
#include <memory>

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

namespace {

// The file read back: each stretch of at least this much on a job, on up to this many, in
// reads of this size (the copy stays in the processor's cache for the sum).
constexpr int64_t least_stretch = 1024 * 1024;
constexpr unsigned most_stretches = 16;
constexpr size_t read_size = 256 * 1024;

struct Stretch {
  int64_t from = 0;
  int64_t size = 0;
  uint32_t crc = 0;
  bool ok = false;
  int err = 0;
  bool started = false;  // on a job
  PoolJob job;
};

void sum_stretch(FileHandle file, Stretch& stretch) {
  auto* buf = static_cast<unsigned char*>(os_map_pages(read_size));
  if (buf == nullptr) {
    stretch.err = ENOMEM;
    return;
  }
  int64_t at = stretch.from;
  const int64_t end = stretch.from + stretch.size;
  uint32_t crc = 0;
  while (at < end) {
    const auto want = static_cast<size_t>(std::min<int64_t>(end - at, read_size));
    const int64_t got = os_read_at(file, buf, want, at, stretch.err);
    if (got <= 0) break;  // a failed read, or the end before `size`
    crc = crc32_update(crc, buf, static_cast<size_t>(got));
    at += got;
  }
  os_unmap_pages(buf, read_size);
  stretch.crc = crc;
  stretch.ok = at == end;
}

}  // namespace

bool crc32_of_file(FileHandle file, int64_t size, uint32_t& crc, int& err) {
  const int64_t most = std::min<int64_t>(size / least_stretch,
                                         std::min(usable_processors(), most_stretches));
  const auto count = static_cast<unsigned>(std::max<int64_t>(1, most));
  std::unique_ptr<Stretch[]> stretches(new (std::nothrow) Stretch[count]);
  if (!stretches) {
    err = ENOMEM;
    return false;
  }
  for (unsigned k = 0; k < count; ++k) {
    stretches[k].from = size * k / count;
    stretches[k].size = size * (k + 1) / count - stretches[k].from;
  }
  // The first stretch here, the others on jobs: those that could not start here after it.
  for (unsigned k = 1; k < count; ++k) {
    Stretch* stretch = &stretches[k];
    stretch->started = stretch->job.start([file, stretch] { sum_stretch(file, *stretch); });
  }
  sum_stretch(file, stretches[0]);
  crc = 0;
  bool ok = true;
  err = 0;
  for (unsigned k = 0; k < count; ++k) {
    Stretch& stretch = stretches[k];
    if (k > 0 && stretch.started) {
      stretch.job.wait();
    } else if (k > 0) {
      sum_stretch(file, stretch);
    }
    if (ok && !stretch.ok) {
      ok = false;
      err = stretch.err;
    }
    crc = crc32_combine_pieces(crc, stretch.crc, stretch.size);
  }
  return ok;
}

}  // namespace veldor
