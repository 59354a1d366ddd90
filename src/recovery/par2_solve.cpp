// The solve for lost slices (Gaussian elimination over GF(2^16)) and their rebuild.
#include <algorithm>
#include <bit>
#include <cstring>

#include "format/gf16.h"
#include "recovery/par2.h"

namespace veldor {
namespace {

// Matrix rows are arrays of elements that the region multiply-add takes as they stand:
// words in the processor's order, which must be its little-endian order.
static_assert(std::endian::native == std::endian::little);

using Row = std::vector<uint16_t>;

// row ^= c × other, over the whole row.
void add_row(Row& row, const Row& other, uint16_t c) {
  gf16_multiply_add(row.data(), other.data(), row.size() * 2, c);
}

void scale_row(Row& row, uint16_t c) {
  for (uint16_t& x : row) x = gf16_multiply(x, c);
}

// The rows of the recovery slices of those exponents, over the lost slices.
std::vector<Row> rows_of(const std::vector<uint32_t>& lost, const std::vector<uint32_t>& exponents,
                         size_t width) {
  std::vector<Row> rows(exponents.size(), Row(width));
  for (size_t r = 0; r < exponents.size(); ++r) {
    for (size_t j = 0; j < lost.size(); ++j) rows[r][j] = par2_factor(lost[j], exponents[r]);
  }
  return rows;
}

// Gauss-Jordan over the square matrix of those exponents beside the identity; false when
// it is singular.
bool invert(const std::vector<uint32_t>& lost, const std::vector<uint32_t>& exponents,
            std::vector<uint16_t>& inverse) {
  const size_t n = lost.size();
  std::vector<Row> m = rows_of(lost, exponents, 2 * n);
  for (size_t r = 0; r < n; ++r) m[r][n + r] = 1;
  for (size_t j = 0; j < n; ++j) {
    size_t p = j;
    while (p < n && m[p][j] == 0) ++p;
    if (p == n) return false;
    std::swap(m[p], m[j]);
    scale_row(m[j], gf16_inverse(m[j][j]));
    for (size_t r = 0; r < n; ++r) {
      if (r != j && m[r][j] != 0) add_row(m[r], m[j], m[r][j]);
    }
  }
  inverse.resize(n * n);
  for (size_t j = 0; j < n; ++j) std::memcpy(inverse.data() + j * n, m[j].data() + n, 2 * n);
  return true;
}

// Among all the available exponents, lost.size() whose rows are independent, found by
// elimination with a pivot row chosen for each column; false when there are not so many.
bool independent_choice(const std::vector<uint32_t>& lost, const std::vector<uint32_t>& available,
                        std::vector<uint32_t>& chosen) {
  std::vector<Row> m = rows_of(lost, available, lost.size());
  std::vector<bool> used(available.size());
  chosen.clear();
  for (size_t j = 0; j < lost.size(); ++j) {
    size_t p = 0;
    while (p < m.size() && (used[p] || m[p][j] == 0)) ++p;
    if (p == m.size()) return false;
    used[p] = true;
    chosen.push_back(available[p]);
    const uint16_t to_one = gf16_inverse(m[p][j]);
    for (size_t r = 0; r < m.size(); ++r) {
      if (!used[r] && m[r][j] != 0) add_row(m[r], m[p], gf16_multiply(m[r][j], to_one));
    }
  }
  return true;
}

// The bytes a step of finish works on in each slice: its copies of all lost slices' strips
// stay within a few MiB.
size_t finish_step(size_t lost) {
  const size_t step = std::clamp<size_t>((size_t{4} << 20) / std::max<size_t>(lost, 1), 64, 16384);
  return step & ~size_t{1};
}

}  // namespace

bool par2_solve(const std::vector<uint32_t>& lost, const std::vector<uint32_t>& available,
                Par2Solution& solution) {
  const size_t n = lost.size();
  if (available.size() < n) return false;
  solution.lost = lost;
  solution.exponents.assign(available.begin(), available.begin() + static_cast<ptrdiff_t>(n));
  if (invert(lost, solution.exponents, solution.inverse)) return true;
  return independent_choice(lost, available, solution.exponents) &&
         invert(lost, solution.exponents, solution.inverse);
}

Par2Rebuild::Par2Rebuild(const Par2Solution& solution, size_t length)
    : solution_(solution),
      stride_((length + 1) & ~size_t{1}),
      data_(solution.lost.size() * stride_),
      copy_(solution.lost.size() * std::min(finish_step(solution.lost.size()), stride_)) {}

void Par2Rebuild::add_input(uint32_t index, const void* data, size_t n) {
  auto* src = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < solution_.exponents.size(); ++k) {
    gf16_multiply_add_padded(data_.data() + k * stride_, src, n,
                             par2_factor(index, solution_.exponents[k]));
  }
}

void Par2Rebuild::add_recovery(size_t k, const void* data, size_t n) {
  gf16_multiply_add_padded(data_.data() + k * stride_, static_cast<const unsigned char*>(data), n,
                           1);
}

// The strips now hold each chosen recovery slice with the part of the slices that arrived
// taken out, which is the lost slices' part alone; the inverse turns them into the lost
// slices, a step of bytes at a time over copies of that step.
void Par2Rebuild::finish() {
  const size_t n = solution_.lost.size();
  const size_t step = std::min(finish_step(n), stride_);
  unsigned char* const copy = copy_.data();
  for (size_t at = 0; at < stride_; at += step) {
    const size_t len = std::min(step, stride_ - at);
    for (size_t k = 0; k < n; ++k) {
      unsigned char* strip = data_.data() + k * stride_ + at;
      std::memcpy(copy + k * step, strip, len);
      std::memset(strip, 0, len);
    }
    for (size_t j = 0; j < n; ++j) {
      for (size_t k = 0; k < n; ++k) {
        gf16_multiply_add(data_.data() + j * stride_ + at, copy + k * step, len,
                          solution_.inverse[j * n + k]);
      }
    }
  }
}

}  // namespace veldor
