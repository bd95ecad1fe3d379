/*
 * Checks the crypter, the Base64 pair and the key file handling through their public functions.
 * The crypter tests use fixed keys and touch no disk, while the StackKeyTest cases run against
 * real files in a temporary directory. The fixture points XDG_CONFIG_HOME at that directory, so
 * keys made by name land there and not in the user's own configuration.
 */
#include "engine/secrets/crypter.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kestro::engine::secrets {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Key KeyOf(uint8_t fill) {
  Key key;
  key.fill(fill);
  return key;
}

TEST(AesGcmCrypterTest, RoundTripsAndUsesAFreshNonceEachTime) {
  AesGcmCrypter crypter(KeyOf(7));
  // The empty string covers a ciphertext of nonce and tag alone, and the zero bytes show that
  // lengths, not terminators, decide where a text ends.
  for (std::string plain : {std::string(), std::string("hunter2"), std::string(1000, '\0')}) {
    Result<std::string> a = crypter.Encrypt(plain);
    Result<std::string> b = crypter.Encrypt(plain);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    // The empty string is a substring of everything, so the check would fail for it.
    if (!plain.empty()) {
      EXPECT_THAT(*a, Not(HasSubstr(plain)));
    }
    Result<std::string> back = crypter.Decrypt(*a);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(*back, plain);
  }
}

TEST(AesGcmCrypterTest, RefusesChangedTextsAndOtherKeys) {
  AesGcmCrypter crypter(KeyOf(7));
  const std::string sealed = *crypter.Encrypt("secret value");
  // Twelve bytes of text make 12 + 12 + 16 = 40 raw bytes, so index 14 lies in the body and index
  // 39 in the tag.
  const std::string raw = *Base64Decode(sealed);
  // Flip one bit in the nonce, the body and the tag in turn.
  for (size_t at : {size_t{0}, size_t{14}, raw.size() - 1}) {
    std::string changed = raw;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_FALSE(crypter.Decrypt(Base64Encode(changed)).ok()) << "byte " << at;
  }
  EXPECT_FALSE(AesGcmCrypter(KeyOf(8)).Decrypt(sealed).ok());
  // Eight characters decode to 6 bytes, fewer than the 28 that a nonce and tag need.
  const std::string truncated = sealed.substr(0, 8);
  for (std::string_view junk : {std::string_view(), std::string_view("not base64!"),
                                std::string_view("AAAA"), std::string_view(truncated)}) {
    EXPECT_FALSE(crypter.Decrypt(junk).ok()) << junk;
  }
}

TEST(Base64Test, MatchesKnownTextsAndRefusesNonCanonical) {
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(*Base64Decode("Zm8="), "fo");
  // In order: a length not divisible by 4, leftover bits in "Zm9=" and "Zh==", too much padding,
  // and a space.
  for (std::string_view bad : {"Zm8", "Zm9=", "Zh==", "Z===", "Zm 9"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
}

class StackKeyTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and remove_all clears what an earlier
  // run with the same id may have left.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kestro_key_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(StackKeyTest, CreatesAPrivateKeyOnceAndReadsItBack) {
  Result<std::filesystem::path> path = StackKeyPath("bucket", "dev");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, dir_ / "kestro/keys/bucket/dev.key");

  Result<Key> first = LoadOrCreateStackKey(*path);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Result<Key> again = LoadOrCreateStackKey(*path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);
  EXPECT_NE(*first, *LoadOrCreateStackKey(dir_ / "kestro/keys/bucket/prod.key"));

  // What one stack's crypter sealed, a crypter made later from the same file opens.
  Result<std::shared_ptr<const AesGcmCrypter>> a = NewStackCrypter("bucket", "dev");
  Result<std::shared_ptr<const AesGcmCrypter>> b = NewStackCrypter("bucket", "dev");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*(*b)->Decrypt(*(*a)->Encrypt("x")), "x");
}

TEST_F(StackKeyTest, RefusesKeysOthersCanReadOrThatHoldNoKey) {
  const std::filesystem::path path = *StackKeyPath("bucket", "dev");
  ASSERT_TRUE(LoadOrCreateStackKey(path).ok());
  ::chmod(path.c_str(), 0644);
  Result<Key> open = LoadOrCreateStackKey(path);
  ASSERT_FALSE(open.ok());
  EXPECT_THAT(open.error().Message(), HasSubstr("chmod 600"));

  // Truncating keeps the 0644 mode set above, so the mode is then put back to 0600 to get past the
  // permission check to the content check.
  std::ofstream(path, std::ios::trunc) << "short\n";
  ::chmod(path.c_str(), 0600);
  Result<Key> junk = LoadOrCreateStackKey(path);
  ASSERT_FALSE(junk.ok());
  EXPECT_THAT(junk.error().Message(), HasSubstr("does not hold a key"));
}

TEST_F(StackKeyTest, RefusesNamesThatLeaveTheKeyDirectory) {
  for (std::string_view name : {"", "..", "../x", "a/b", ".hidden", "a b"}) {
    EXPECT_FALSE(StackKeyPath(name, "dev").ok()) << name;
    EXPECT_FALSE(StackKeyPath("bucket", name).ok()) << name;
  }
  EXPECT_TRUE(StackKeyPath("my.project-1_x", "dev.2").ok());
}

}  // namespace
}  // namespace kestro::engine::secrets
