/*
 * Turns a project and stack name into a crypter, and seals and opens texts with it.
 * NewStackCrypter drives the setup: StackKeyPath checks the names and builds the path,
 * LoadOrCreateStackKey reads or makes the key there, and the key is copied into an AesGcmCrypter.
 * Encrypt and Decrypt build a cipher context per call and only read the stored key, so calls share
 * no changing state. The Base64 pair at the end serves both ciphertexts and key files, so changing
 * it affects what can still be read.
 */
#include "engine/secrets/crypter.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

namespace kestro::engine::secrets {
namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Reads errno at the moment of the call, so it has to run before cleanup that may overwrite errno.
std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Tries each prefix in turn: for "/a/b" that is "/", "/a" and "/a/b". EEXIST counts as success, so
// another process may make the same directories meanwhile, and a directory already there keeps its
// mode.
Error MakeDirs(const std::filesystem::path& dir) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return Errorf("creating %s: %s", at.string(), ErrnoText());
    }
  }
  return Error();
}

Result<Key> ReadKey(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
  // below use this descriptor, not the path, so they apply to the very file that is read.
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) return Errorf("reading the stack key %s: %s", path.string(), ErrnoText());
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    return Errorf("reading the stack key %s: %s", path.string(), ErrnoText());
  }
  if (!S_ISREG(st.st_mode)) return Errorf("the stack key %s is not a file", path.string());
  // 077 selects the group and other bits: 0644 leaves 044 and is refused, while 0600 and 0400
  // leave 0 and pass.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    return Errorf("the stack key %s may be read or changed by others (mode %s): run chmod 600 %s",
                  path.string(), std::string(mode), path.string());
  }
  // A key's 32 bytes make 44 Base64 characters plus a newline, so 128 bytes leave room.
  char buffer[128];
  ssize_t n = ::read(file.fd, buffer, sizeof buffer);
  if (n < 0) return Errorf("reading the stack key %s: %s", path.string(), ErrnoText());
  std::string_view text(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  Result<std::string> raw = Base64Decode(text);
  // The size has to be checked as well as ok(): an empty file decodes without error to zero bytes.
  if (!raw.ok() || raw->size() != kKeyBytes) {
    return Errorf("the stack key %s does not hold a key", path.string());
  }
  Key key;
  std::memcpy(key.data(), raw->data(), kKeyBytes);
  OPENSSL_cleanse(raw->data(), raw->size());
  return key;
}

}  // namespace

AesGcmCrypter::~AesGcmCrypter() { OPENSSL_cleanse(key_.data(), key_.size()); }

Result<std::string> AesGcmCrypter::Encrypt(std::string_view plaintext) const {
  // One buffer holds nonce, body and tag in that order. GCM output is as long as its input, so
  // "hunter2" takes 12 + 7 + 16 = 35 bytes, which become 48 Base64 characters.
  std::string sealed(kNonceBytes + plaintext.size() + kTagBytes, '\0');
  uint8_t* nonce = Bytes(sealed);
  uint8_t* body = nonce + kNonceBytes;
  // GCM breaks down if a nonce repeats under one key, so a failed random source ends the call.
  if (RAND_bytes(nonce, kNonceBytes) != 1) return NewError("encrypting: no random nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The chain stops at the first failed step, and its order is fixed: the tag can be fetched only
  // after EncryptFinal has finished it.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &n, Bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plaintext.size()) !=
          1) {
    return NewError("encrypting: the cipher failed");
  }
  return Base64Encode(sealed);
}

Result<std::string> AesGcmCrypter::Decrypt(std::string_view ciphertext) const {
  Result<std::string> sealed = Base64Decode(ciphertext);
  // 28 bytes is the sealed form of an empty plaintext. Anything shorter would make the unsigned
  // subtraction for body_size wrap around.
  if (!sealed.ok() || sealed->size() < kNonceBytes + kTagBytes) {
    return NewError("decrypting: not a ciphertext of this stack");
  }
  const uint8_t* nonce = Bytes(*sealed);
  const uint8_t* body = nonce + kNonceBytes;
  const size_t body_size = sealed->size() - kNonceBytes - kTagBytes;
  std::string plain(body_size, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // DecryptUpdate writes plaintext before anything has been verified. DecryptFinal compares the
  // tag, so the tag must be set before it.
  const bool opened =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), Bytes(plain), &n, body, static_cast<int>(body_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                          const_cast<uint8_t*>(body + body_size)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + n, &n) == 1;
  if (!opened) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return NewError("decrypting: the value was changed or was not encrypted with this stack's key");
  }
  return plain;
}

bool IsSafeName(std::string_view name) {
  // Refusing a leading dot rules out "." and "..", and the loop rules out "/", so a name stays one
  // path component.
  if (name.empty() || name.size() > 100 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Result<std::filesystem::path> UserConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  // A relative HOME is treated like a missing one. The string from getpwuid may be overwritten by
  // a later call, so it is copied into a path before returning.
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') {
    return NewError("no configuration directory: set XDG_CONFIG_HOME or HOME");
  }
  return std::filesystem::path(home) / ".config";
}

Result<std::filesystem::path> StackKeyPath(std::string_view project, std::string_view stack) {
  if (!IsSafeName(project)) return Errorf("invalid project name %q", std::string(project));
  if (!IsSafeName(stack)) return Errorf("invalid stack name %q", std::string(stack));
  Result<std::filesystem::path> base = UserConfigDir();
  if (!base.ok()) return base.error();
  return *base / "kestro" / "keys" / std::string(project) / (std::string(stack) + ".key");
}

Result<Key> LoadOrCreateStackKey(const std::filesystem::path& path) {
  if (::access(path.c_str(), F_OK) == 0) return ReadKey(path);
  if (Error err = MakeDirs(path.parent_path())) return err;

  Key key;
  if (RAND_bytes(key.data(), kKeyBytes) != 1) return NewError("creating a stack key: no random");
  const std::string text =
      Base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) + "\n";
  // Written under a private name, then linked into place: a reader never sees a partial key,
  // and when another process links first, both use the key it made.
  const std::filesystem::path tmp =
      path.string() + ".tmp" + std::to_string(static_cast<long>(::getpid()));
  {
    Fd file{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return Errorf("creating the stack key %s: %s", tmp.string(), ErrnoText());
    // A short write counts as failure. fsync comes before link so that the final name is not given
    // to data still waiting to reach the disk.
    const bool written =
        ::write(file.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(file.fd) == 0;
    if (!written) {
      const std::string why = ErrnoText();
      ::unlink(tmp.c_str());
      return Errorf("writing the stack key %s: %s", tmp.string(), why);
    }
  }
  // link fails with EEXIST when the path is taken, where rename would replace the other process's
  // key. That makes this call, not the access check above, decide who creates the key.
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (link_errno == EEXIST) return ReadKey(path);
    errno = link_errno;
    return Errorf("creating the stack key %s: %s", path.string(), ErrnoText());
  }
  return key;
}

Result<std::shared_ptr<const AesGcmCrypter>> NewStackCrypter(std::string_view project,
                                                             std::string_view stack) {
  Result<std::filesystem::path> path = StackKeyPath(project, stack);
  if (!path.ok()) return path.error();
  Result<Key> key = LoadOrCreateStackKey(*path);
  if (!key.ok()) return key.error();
  return std::shared_ptr<const AesGcmCrypter>(std::make_shared<const AesGcmCrypter>(*key));
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Casting through uint8_t keeps bytes from 0x80 up from being sign-extended over their
    // neighbours' bits.
    const uint32_t v = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The leftover one or two bytes are filled up with zero bits: "f" (0x66) gives digits 25 and
    // 32, so "Zg==".
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  const Error bad = NewError("not base64 text");
  if (text.size() % 4 != 0) return bad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is counted only in the last group; elsewhere "=" fails as a digit. "Z===" counts as
    // 2, and its second character is then refused.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    uint32_t v = 0;
    for (int j = 0; j < 4 - pad; ++j) {
      const int d = digit(text[i + j]);
      if (d < 0) return bad;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // Lines the digits up with whole bytes: "Zm8=" becomes 0x666F00, which is "fo". "Zm9=" becomes
    // 0x666F40, and the leftover 0x40 makes the check below refuse it.
    v <<= 6 * pad;
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
    // Canonical text only: the bits that padding drops must be zero.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return bad;
  }
  return out;
}

}  // namespace kestro::engine::secrets
