// MD5 over Windows' CNG (bcrypt.dll, in every Windows since Vista). Its calls take 32-bit
// lengths, so longer pieces go through in steps; the algorithm is opened once.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/digest.h"

namespace veldor {
namespace {

[[noreturn]] void digest_failed() {
  std::fputs("veldor: the MD5 of CNG failed\n", stderr);
  std::abort();
}

BCRYPT_ALG_HANDLE algorithm() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0) digest_failed();
    return h;
  }();
  return handle;
}

BCRYPT_HASH_HANDLE start() {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (BCryptCreateHash(algorithm(), &h, nullptr, 0, nullptr, 0, 0) < 0) digest_failed();
  return h;
}

BCRYPT_HASH_HANDLE hash(void* state) { return static_cast<BCRYPT_HASH_HANDLE>(state); }

}  // namespace

Md5::Md5() : state_(start()) {}

Md5::~Md5() { BCryptDestroyHash(hash(state_)); }

void Md5::update(const void* data, size_t n) {
  auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
  while (n > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(n, size_t{1} << 30));
    if (BCryptHashData(hash(state_), p, piece, 0) < 0) digest_failed();
    p += piece;
    n -= piece;
  }
}

Md5Digest Md5::finish() {
  Md5Digest d{};
  if (BCryptFinishHash(hash(state_), d.data(), static_cast<ULONG>(d.size()), 0) < 0) {
    digest_failed();
  }
  BCryptDestroyHash(hash(state_));
  state_ = start();
  return d;
}

}  // namespace veldor
