// Test-only: a reversible stand-in for the stack's secrets crypter whose ciphertext never holds
// the plaintext (each byte is masked and written in hex).
#ifndef KESTRO_ENGINE_TESTING_TEST_CRYPTER_H_
#define KESTRO_ENGINE_TESTING_TEST_CRYPTER_H_

#include <string>
#include <string_view>

#include "engine/deploy/deployment.h"

namespace kestro::engine::testing {

class TestCrypter final : public SecretsCrypter {
 public:
  Result<std::string> Encrypt(std::string_view plaintext) const override {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "v1:";
    for (char c : plaintext) {
      const auto b = static_cast<unsigned char>(c ^ 0x5a);
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
    return out;
  }
  Result<std::string> Decrypt(std::string_view text) const override {
    if (!text.starts_with("v1:") || text.size() % 2 == 0) {
      return NewError("the ciphertext was not made with this key");
    }
    std::string out;
    for (size_t i = 3; i + 1 < text.size(); i += 2) {
      out.push_back(
          static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16) ^ 0x5a));
    }
    return out;
  }
};

}  // namespace kestro::engine::testing

#endif  // KESTRO_ENGINE_TESTING_TEST_CRYPTER_H_
