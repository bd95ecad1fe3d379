/*
 * Digests data piece by piece through an OpenSSL context and gives the result as hexadecimal text.
 * The ok flag ties the calls together: it starts true only if the context was set up, and a failed
 * Write clears it for good.
 */
#include "common/resource/internal/sha256.h"

#include <openssl/evp.h>

namespace kestro::resource::internal {

struct Sha256Writer::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Writer::Sha256Writer() : state_(std::make_unique<State>()) {}
Sha256Writer::~Sha256Writer() = default;

Error Sha256Writer::Write(std::string_view data) {
  if (!state_->ok || EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) {
    state_->ok = false;
    return NewError("SHA-256 digest failed");
  }
  return {};
}

Result<std::string> Sha256Writer::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) {
    return NewError("SHA-256 digest failed");
  }
  // A finished context takes no more data, so a later Write or HexDigest must fail here instead of
  // reaching OpenSSL.
  state_->ok = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x3f becomes "3f".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

}  // namespace kestro::resource::internal
