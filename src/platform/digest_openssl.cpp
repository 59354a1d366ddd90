// MD5 over OpenSSL's libcrypto (EVP), which takes any length in one call.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "platform/digest.h"

namespace veldor {
namespace {

EVP_MD_CTX* context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

[[noreturn]] void digest_failed() {
  std::fputs("veldor: the MD5 of libcrypto failed\n", stderr);
  std::abort();
}

// Serves a new context and a finished one alike: EVP_DigestInit_ex sets the same context up again.
void start(EVP_MD_CTX* c) {
  if (EVP_DigestInit_ex(c, EVP_md5(), nullptr) != 1) digest_failed();
}

}  // namespace

Md5::Md5() : state_(EVP_MD_CTX_new()) {
  if (state_ == nullptr) digest_failed();
  start(context(state_));
}

Md5::~Md5() { EVP_MD_CTX_free(context(state_)); }

void Md5::update(const void* data, size_t n) {
  // An empty piece never reaches libcrypto, so its data may be null.
  if (n > 0 && EVP_DigestUpdate(context(state_), data, n) != 1) digest_failed();
}

Md5Digest Md5::finish() {
  Md5Digest d{};
  unsigned int length = 0;
  // The length libcrypto reports must be the 16 bytes of Md5Digest.
  if (EVP_DigestFinal_ex(context(state_), d.data(), &length) != 1 || length != d.size()) {
    digest_failed();
  }
  // A finalized context takes no more updates until it is initialized again.
  start(context(state_));
  return d;
}

Md5Digest md5_of(const void* data, size_t n) {
  Md5 m;
  m.update(data, n);
  return m.finish();
}

}  // namespace veldor
