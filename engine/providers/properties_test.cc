/*
 * Checks the conversions and the marked-value helpers on small hand-built bags. The signature key
 * and markers are written out as literals, not taken from the shared constants, so a change to the
 * wire form makes these tests fail.
 */
#include "engine/providers/properties.h"

#include <gtest/gtest.h>

namespace kestro::engine {
namespace {

constexpr char kSig[] = "4dabf18193072939515e22adb298388d";
constexpr char kUnknown[] = "04da6b54-80e4-46f7-96ec-b56ff0331ba9";

TEST(PropertiesTest, StructsRoundTripThroughJson) {
  const json j = {{"s", "x"},
                  {"n", 2.5},
                  {"b", true},
                  {"z", nullptr},
                  {"l", {1.0, "two", {{"k", false}}}},
                  {"o", {{"nested", {{"deep", "v"}}}}}};
  google::protobuf::Struct s;
  JsonToStruct(j, &s);
  EXPECT_EQ(StructToJson(s), j);
}

TEST(PropertiesTest, LowersOutputValues) {
  const json secret_known = {{kSig, "d03756b4b472135a72578823f31ba09d"},
                             {"value", "p"},
                             {"secret", true},
                             {"dependencies", {"urn:a"}}};
  const json unknown = {{kSig, "d03756b4b472135a72578823f31ba09d"}};
  // The braces matter: {unknown} is a one-element array, so "c" also checks that lowering reaches
  // into lists.
  const json lowered = LowerOutputValues({{"a", secret_known}, {"b", unknown}, {"c", {unknown}}});
  EXPECT_EQ(lowered["a"], MakeSecret("p"));
  EXPECT_EQ(lowered["b"], kUnknown);
  EXPECT_EQ(lowered["c"], json::array({kUnknown}));
  EXPECT_TRUE(ContainsUnknowns(lowered));
  EXPECT_TRUE(ContainsSecrets(lowered));
}

TEST(PropertiesTest, MasksAndRevealsNestedSecrets) {
  // Here "list" is an array holding a secret, while "obj" is itself a secret whose value is an
  // object, so masking must replace each at its own depth.
  const json props = {
      {"plain", "x"}, {"list", {MakeSecret("p1")}}, {"obj", MakeSecret({{"k", 1}})}};
  EXPECT_EQ(MaskSecrets(props),
            (json{{"plain", "x"}, {"list", {"[secret]"}}, {"obj", "[secret]"}}));
  EXPECT_EQ(RevealSecrets(props), (json{{"plain", "x"}, {"list", {"p1"}}, {"obj", {{"k", 1}}}}));
}

TEST(PropertiesTest, ReadsReferenceUrns) {
  EXPECT_EQ(ReferenceUrn(MakeResourceReference("urn:a", "id")), "urn:a");
  EXPECT_EQ(ReferenceUrn("urn:b"), "urn:b");
  // It has a "urn" entry but no signature, so it counts as an ordinary object.
  EXPECT_EQ(ReferenceUrn(json{{"urn", "not-a-reference"}}), "");
}

}  // namespace
}  // namespace kestro::engine
