/*
 * Tests encoding, decoding and the consistency check on one sample of three records: a stack, a
 * provider under it, and a bucket that refers to both. One test makes the round trip, one feeds in
 * text that must be refused, and one breaks the sample in a single way per case. The tests pick
 * records by index, so the order in `Sample` matters.
 */
#include "engine/state/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/providers/properties.h"
#include "engine/testing/test_crypter.h"

// Records are built with designated initializers naming only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestro::engine {
namespace {

using ::testing::HasSubstr;

constexpr char kStack[] = "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev";
constexpr char kProvider[] = "urn:kestro:dev::proj::kestro:providers:aws::aws";
constexpr char kBucket[] = "urn:kestro:dev::proj::aws:s3/bucket:Bucket::b";

Snapshot Sample() {
  Snapshot s;
  s.resources.push_back({.urn = kStack, .type = "kestro:kestro:Stack"});
  s.resources.push_back({.urn = kProvider,
                         .type = "kestro:providers:aws",
                         .custom = true,
                         .id = "p1",
                         .parent = kStack});
  // The provider reference is the provider's URN plus "::p1", so checking it depends on cutting at
  // the last "::".
  ResourceRecord bucket{.urn = kBucket,
                        .type = "aws:s3/bucket:Bucket",
                        .custom = true,
                        .id = "b-1",
                        .parent = kStack,
                        .provider = std::string(kProvider) + "::p1"};
  // The secret sits below the top of the bag and holds more than a plain string, so sealing has to
  // descend to it and keep its structure.
  bucket.inputs = {{"website", MakeSecret({{"index", "top-secret-page"}})}};
  bucket.outputs = {{"arn", "arn:aws:s3:::b-1"}};
  s.resources.push_back(bucket);
  return s;
}

TEST(SnapshotTest, RoundTripsWithSecretsEncrypted) {
  testing::TestCrypter crypter;
  Result<std::string> text = EncodeSnapshot(Sample(), crypter);
  ASSERT_TRUE(text.ok());
  // Both checks are needed: the first alone would also pass if the secret had simply been dropped.
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("top-secret-page")));
  EXPECT_THAT(*text, HasSubstr("ciphertext"));

  Result<Snapshot> back = DecodeSnapshot(*text, &crypter);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // Stops the test here on a wrong count, since index 2 is read next.
  ASSERT_EQ(back->resources.size(), 3u);
  EXPECT_EQ(back->resources[2].inputs, Sample().resources[2].inputs);
  EXPECT_EQ(back->resources[2].provider, std::string(kProvider) + "::p1");
  // An `Error` tests true when it holds one, so false means consistent.
  EXPECT_FALSE(CheckSnapshot(*back));

  // Without the crypter the secrets stay sealed.
  Result<Snapshot> sealed = DecodeSnapshot(*text, nullptr);
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(sealed->resources[2].inputs["website"].contains("ciphertext"));
}

TEST(SnapshotTest, RefusesWhatIsNotAStateOfThisVersion) {
  testing::TestCrypter crypter;
  // In turn: not JSON, not an object, no version, an unknown version, no resource list, and a
  // resource that is not an object.
  for (const char* bad : {"", "[]", "{\"resources\":[]}", "{\"version\":2,\"resources\":[]}",
                          "{\"version\":1}", "{\"version\":1,\"resources\":[1]}"}) {
    EXPECT_FALSE(DecodeSnapshot(bad, &crypter).ok()) << bad;
  }
  Result<std::string> text = EncodeSnapshot(Sample(), crypter);
  ASSERT_TRUE(text.ok());
  // A secret sealed with another key does not open.
  std::string tampered = *text;
  // The replacement has the same length and leaves the JSON well formed, so the refusal has to
  // come from decryption.
  tampered.replace(tampered.find("v1:"), 3, "v2:");
  EXPECT_FALSE(DecodeSnapshot(tampered, &crypter).ok());
}

TEST(SnapshotTest, ChecksConsistency) {
  // The lambdas capture nothing, so they convert to plain function pointers. Erasing the second
  // record leaves the bucket's provider dangling.
  struct Case {
    const char* what;
    void (*change)(Snapshot&);
    const char* message;
  } cases[] = {
      {"dangling dependency",
       [](Snapshot& s) {
         s.resources[2].dependencies.push_back("urn:kestro:dev::proj::x:y:Z::gone");
       },
       "not in the state"},
      {"dangling provider", [](Snapshot& s) { s.resources.erase(s.resources.begin() + 1); },
       "not in the state"},
      {"duplicate URN", [](Snapshot& s) { s.resources.push_back(s.resources[2]); },
       "duplicate resource URN"},
      {"invalid URN", [](Snapshot& s) { s.resources[2].urn = "bucket"; }, "invalid resource URN"},
      {"custom without ID", [](Snapshot& s) { s.resources[2].id.clear(); }, "has no ID"},
  };
  for (const Case& c : cases) {
    // A fresh sample keeps one case's damage out of the next.
    Snapshot s = Sample();
    c.change(s);
    // Matching the message shows that the intended rule failed, not just some rule.
    EXPECT_THAT(CheckSnapshot(s).Message(), HasSubstr(c.message)) << c.what;
  }
}

}  // namespace
}  // namespace kestro::engine
