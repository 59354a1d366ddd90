// MD5 over libmd, a small library that a program loads in a fraction of the time a general
// cryptographic library takes: the program links it for every run, recovery or not.
#include <md5.h>

#include <cstdint>
#include <new>

#include "platform/digest.h"

namespace veldor {
namespace {

MD5_CTX* context(void* state) { return static_cast<MD5_CTX*>(state); }

}  // namespace

Md5::Md5() : state_(new MD5_CTX) { MD5Init(context(state_)); }

Md5::~Md5() { delete context(state_); }

void Md5::update(const void* data, size_t n) {
  if (n > 0) MD5Update(context(state_), static_cast<const uint8_t*>(data), n);
}

Md5Digest Md5::finish() {
  Md5Digest d{};
  MD5Final(d.data(), context(state_));
  MD5Init(context(state_));
  return d;
}

}  // namespace veldor
