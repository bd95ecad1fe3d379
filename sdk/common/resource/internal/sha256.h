// SHA-256 digests as lower-case hexadecimal text.
#ifndef KESTRO_COMMON_RESOURCE_INTERNAL_SHA256_H_
#define KESTRO_COMMON_RESOURCE_INTERNAL_SHA256_H_

#include <memory>
#include <string>
#include <string_view>

#include "common/resource/blob.h"
#include "kestro_assets_export.h"

namespace kestro::resource::internal {

// A writer that digests what it is given.
class KESTRO_ASSETS_EXPORT Sha256Writer final : public Writer {
 public:
  Sha256Writer();
  ~Sha256Writer() override;
  Sha256Writer(const Sha256Writer&) = delete;
  Sha256Writer& operator=(const Sha256Writer&) = delete;

  Error Write(std::string_view data) override;
  // The digest of everything written, as 64 lower-case hexadecimal characters. Ends the digest:
  // call it once.
  [[nodiscard]] Result<std::string> HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestro::resource::internal

#endif  // KESTRO_COMMON_RESOURCE_INTERNAL_SHA256_H_
