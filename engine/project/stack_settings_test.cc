/*
 * Tests configuration keys and the round trip of a stack's settings through its file. The fixture
 * makes a temporary directory per test and a project named "bucket" whose settings live in it.
 * Tests load the "dev" stack, change it, save it, then check the text on disk as well as a fresh
 * load, so that a mistake in either the writer or the reader shows.
 */
#include "engine/project/stack_settings.h"

#include <filesystem>
#include <fstream>

#include "engine/project/files.h"
#include "engine/secrets/crypter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kestro::engine::project {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The empty key shows that adding the project's name does not rescue it, since "bucket:" has
// nothing after the colon. In "a:b:c" just the first colon separates, so the rest belongs to the
// name.
TEST(FullKeyTest, AddsTheProjectToShortKeysAndRefusesBadOnes) {
  struct Case {
    std::string_view key, full;  // full empty: refused
  } cases[] = {
      {"region", "bucket:region"},
      {"bucket:region", "bucket:region"},
      {"aws:region", "aws:region"},
      {"a:b:c", "a:b:c"},
      {"", ""},
      {":x", ""},
      {"x:", ""},
      {"has space", ""},
      {"tab\there", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> full = FullKey("bucket", c.key);
    if (c.full.empty()) {
      EXPECT_FALSE(full.ok()) << c.key;
    } else {
      ASSERT_TRUE(full.ok()) << c.key;
      EXPECT_EQ(*full, c.full);
    }
  }
}

class StackSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kestro_settings_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The project is built by hand, so `stack_config_dir` must be set here too; ParseProject would
    // have defaulted it to `dir`.
    project_ = Project{.name = "bucket", .dir = dir_, .stack_config_dir = dir_};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Reads the result without testing it, so the file must exist: call it after a Save that
  // succeeded.
  std::string Text() { return *ReadFile(dir_ / "Kestro.dev.yaml"); }
  std::filesystem::path dir_;
  Project project_;
};

TEST_F(StackSettingsTest, SetKeepsCommentsAndLayout) {
  std::ofstream(dir_ / "Kestro.dev.yaml") << "# Settings of the dev stack.\n"
                                             "config:\n"
                                             "  # The emulated account's profile.\n"
                                             "  bucket:profile: default   # trailing note\n"
                                             "  bucket:region: us-east-1\n";
  Result<StackSettings> settings = StackSettings::Load(project_, "dev");
  ASSERT_TRUE(settings.ok()) << settings.error().Message();
  ASSERT_TRUE(settings->exists());
  EXPECT_EQ(settings->config().at("bucket:region").value, "us-east-1");

  settings->Set("bucket:region", {.value = "eu-west-1"});
  settings->Set("bucket:extra", {.value = "true"});
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that the save worked.
  ASSERT_FALSE(settings->Save());
  const std::string text = Text();
  EXPECT_THAT(text, HasSubstr("# Settings of the dev stack.\n"));
  EXPECT_THAT(text, HasSubstr("  # The emulated account's profile.\n"));
  // The three spaces before the note are part of the check: text written afresh from the tree
  // alone would have lost both them and the note.
  EXPECT_THAT(text, HasSubstr("bucket:profile: default   # trailing note\n"));
  EXPECT_THAT(text, HasSubstr("bucket:region: eu-west-1\n"));

  // A fresh load proves that the edited text still parses. The value "true" compares equal whether
  // the file holds it as a string or as a boolean, because Load turns both into the same text.
  Result<StackSettings> again = StackSettings::Load(project_, "dev");
  ASSERT_TRUE(again.ok()) << again.error().Message() << "\n" << text;
  EXPECT_EQ(again->config().at("bucket:extra").value, "true");
  EXPECT_EQ(again->config().at("bucket:region").value, "eu-west-1");

  ASSERT_TRUE(again->Remove("bucket:extra"));
  // The second removal finds nothing in the map and reports false, leaving the tree alone.
  EXPECT_FALSE(again->Remove("bucket:extra"));
  ASSERT_FALSE(again->Save());
  EXPECT_THAT(Text(), Not(HasSubstr("extra")));
  EXPECT_THAT(Text(), HasSubstr("# trailing note"));
}

TEST_F(StackSettingsTest, SecretsAreStoredSealedAndResolveInTheClear) {
  secrets::Key key;
  key.fill(3);
  secrets::AesGcmCrypter crypter(key);
  Result<StackSettings> settings = StackSettings::Load(project_, "dev");
  ASSERT_TRUE(settings.ok());
  EXPECT_FALSE(settings->exists());
  // Set stores what it is given, so the caller encrypts first and passes the ciphertext with
  // `secret` set.
  settings->Set("bucket:token", {.value = *crypter.Encrypt("hunter2"), .secret = true});
  settings->Set("bucket:region", {.value = "eu-west-1"});
  ASSERT_FALSE(settings->Save());
  // Looks at the file itself, because a check through Resolve could not tell a sealed value from
  // one stored in the clear.
  EXPECT_THAT(Text(), Not(HasSubstr("hunter2")));
  EXPECT_THAT(Text(), HasSubstr("secure: "));

  Result<ResolvedConfig> resolved = StackSettings::Load(project_, "dev")->Resolve(crypter);
  ASSERT_TRUE(resolved.ok()) << resolved.error().Message();
  EXPECT_EQ(resolved->values.at("bucket:token"), "hunter2");
  EXPECT_EQ(resolved->values.at("bucket:region"), "eu-west-1");
  // The plain region must be absent from this set, although both keys are in `values`.
  EXPECT_EQ(resolved->secret_keys, std::set<std::string>{"bucket:token"});

  // AES-GCM authenticates what it decrypts, so the wrong key gives an error and not garbled text.
  secrets::Key other;
  other.fill(4);
  EXPECT_FALSE(StackSettings::Load(project_, "dev")->Resolve(secrets::AesGcmCrypter(other)).ok());
}

// The cases follow the order of the checks in Load: the document's shape, then that of "config",
// then the key, then the value. In the last one the key "secure" is right but its value is a
// number, not a string.
TEST_F(StackSettingsTest, RefusesMalformedFilesAndStackNames) {
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {"- a\n", "expected a mapping"},
      {"config: [1]\n", "config must be a mapping"},
      {"config:\n  region: x\n", "needs its namespace"},
      {"config:\n  bucket:x: [1, 2]\n", "must be a scalar"},
      {"config:\n  bucket:x: {secure: 1}\n", "must be a scalar"},
  };
  for (const Case& c : cases) {
    // Truncation makes each case replace the text of the one before.
    std::ofstream(dir_ / "Kestro.dev.yaml", std::ios::trunc) << c.text;
    Result<StackSettings> settings = StackSettings::Load(project_, "dev");
    ASSERT_FALSE(settings.ok()) << c.text;
    EXPECT_THAT(settings.error().Message(), HasSubstr(c.message));
  }
  // Refused by PathOf from the name alone, before a file is looked for.
  EXPECT_FALSE(StackSettings::Load(project_, "../dev").ok());
}

}  // namespace
}  // namespace kestro::engine::project
