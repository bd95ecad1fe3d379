// The stack's crypter: AES-256-GCM under a random 256-bit key that belongs to one stack.
//
// Each stack's key lives outside the project, in the user's configuration directory
// (`StackKeyPath`), in a file only its owner can read (mode 0600, in directories of mode 0700).
// `LoadOrCreateStackKey` makes the key the first time a stack needs one; losing the file makes
// the stack's secrets unreadable, so it is never rewritten once it exists.
//
// Example:
//   Result<std::shared_ptr<const AesGcmCrypter>> crypter = NewStackCrypter("bucket", "dev");
//   if (!crypter.ok()) return crypter.error();
//   Result<std::string> sealed = (*crypter)->Encrypt("hunter2");
#ifndef KESTRO_ENGINE_SECRETS_CRYPTER_H_
#define KESTRO_ENGINE_SECRETS_CRYPTER_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "engine/deploy/deployment.h"
#include "kestro_secrets_export.h"

namespace kestro::engine::secrets {

// The size of a stack key in bytes.
inline constexpr size_t kKeyBytes = 32;
using Key = std::array<uint8_t, kKeyBytes>;

// Encrypts with AES-256-GCM: each ciphertext is the base64 text of a fresh random 12-byte nonce,
// the encrypted bytes and the 16-byte tag. Decrypting checks the tag, so a text made under
// another key or changed in any byte is an error. Safe to use from any thread.
class KESTRO_SECRETS_EXPORT AesGcmCrypter final : public SecretsCrypter {
 public:
  explicit AesGcmCrypter(const Key& key) : key_(key) {}
  ~AesGcmCrypter() override;

  [[nodiscard]] Result<std::string> Encrypt(std::string_view plaintext) const override;
  [[nodiscard]] Result<std::string> Decrypt(std::string_view ciphertext) const override;

 private:
  Key key_;
};

// Whether `name` may name a project or a stack in a file path: letters, digits, "-", "_" and
// ".", not empty, not starting with ".", at most 100 characters.
[[nodiscard]] KESTRO_SECRETS_EXPORT bool IsSafeName(std::string_view name);

// The user's configuration directory: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config (the home directory of the password database when HOME is unset).
[[nodiscard]] KESTRO_SECRETS_EXPORT Result<std::filesystem::path> UserConfigDir();

// `<UserConfigDir>/kestro/keys/<project>/<stack>.key`.
// Fails when either name is not IsSafeName.
[[nodiscard]] KESTRO_SECRETS_EXPORT Result<std::filesystem::path> StackKeyPath(
    std::string_view project, std::string_view stack);

// The key stored at `path`, created with a fresh random key (mode 0600, its directories 0700)
// when there is none. Two processes creating it at once agree on one key. A key file that others
// may read or write, or that does not hold a key, is an error.
[[nodiscard]] KESTRO_SECRETS_EXPORT Result<Key> LoadOrCreateStackKey(
    const std::filesystem::path& path);

// The crypter of a stack, with its key loaded or created at StackKeyPath(project, stack).
[[nodiscard]] KESTRO_SECRETS_EXPORT Result<std::shared_ptr<const AesGcmCrypter>> NewStackCrypter(
    std::string_view project, std::string_view stack);

// Base64 (standard alphabet, padded) of `bytes`, and its inverse, which refuses anything that is
// not canonical base64.
[[nodiscard]] KESTRO_SECRETS_EXPORT std::string Base64Encode(std::string_view bytes);
[[nodiscard]] KESTRO_SECRETS_EXPORT Result<std::string> Base64Decode(std::string_view text);

}  // namespace kestro::engine::secrets

#endif  // KESTRO_ENGINE_SECRETS_CRYPTER_H_
