/*
 * Checks the JSON and YAML marshalers through the extension lookup, through Marshal and Unmarshal
 * on trees, and through MarshalValue and UnmarshalValue on a typed struct. Output is mostly
 * compared as exact text, so key order, indentation and the final newline all count. The typed
 * test converts through the to_json and from_json hooks of Plugin.
 */
#include "common/encoding/marshaler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro::encoding {
namespace {

TEST(MarshalersTest, MapsEveryExtension) {
  const auto& m = Marshalers();
  // An extension added to only one of the two collections fails here.
  ASSERT_EQ(m.size(), Exts.size());
  EXPECT_EQ(m.at(".json"), &JSON);
  EXPECT_EQ(m.at(".yaml"), &YAML);
  EXPECT_EQ(m.at(".yml"), &YAML);
}

TEST(MarshalersDeathTest, UnknownExtensionIsAContractFailure) {
  EXPECT_DEATH((void)MarshalerFor(".toml"), "No marshaler available for extension '.toml'");
}

TEST(JsonMarshalerTest, RoundTrips) {
  Result<Tree> t = JSON.Unmarshal(R"({"name":"web","tags":["<b>"]})");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  // The JSON marshaler takes its output from the tree alone, whereas YAML edits the raw text it is
  // given.
  Result<std::string> out = JSON.Marshal(*t, "ignored: raw text");
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "{\n    \"name\": \"web\",\n    \"tags\": [\n        \"<b>\"\n    ]\n}\n");
}

TEST(YamlMarshalerTest, WritesAnewOrEditsInPlace) {
  Tree v = {{"name", "web"}, {"runtime", "nodejs"}};
  Result<std::string> fresh = YAML.Marshal(v);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  EXPECT_EQ(*fresh, "name: web\nruntime: nodejs\n");

  // Only the value of `name` differs from the tree, so only that scalar may change.
  const std::string raw = "# mine\nname: old # keep\nruntime: nodejs\n";
  Result<std::string> edited = YAML.Marshal(v, raw);
  ASSERT_TRUE(edited.ok()) << edited.error().Message();
  EXPECT_EQ(*edited, "# mine\nname: web # keep\nruntime: nodejs\n");
}

TEST(YamlMarshalerTest, MarshalFailureNamesTheValue) {
  // The raw text causes the failure: its bracket is never closed, while the value itself is fine.
  Result<std::string> out = YAML.Marshal(Tree{{"a", 1}}, "a: [\n");
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().Message(),
              ::testing::StartsWith("error marshaling value {\"a\":1}: line "));
}

TEST(YamlMarshalerTest, UnmarshalWrapsAllButTypeErrors) {
  Result<Tree> syntax = YAML.Unmarshal("a: [\n");
  ASSERT_FALSE(syntax.ok());
  EXPECT_THAT(syntax.error().Message(), ::testing::StartsWith("invalid YAML file: line "));
  EXPECT_EQ(syntax.error().As<TypeError>(), nullptr);

  // This parses as YAML, but "x" does not match its tag, so the message arrives without the
  // "invalid YAML file" prefix.
  Result<Tree> mismatch = YAML.Unmarshal("a: !!int x\n");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().Message(), "line 1: cannot decode \"x\" as !!int");
  EXPECT_NE(mismatch.error().As<TypeError>(), nullptr);

  Result<Tree> empty = YAML.Unmarshal("");
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->is_null());
}

struct Plugin {
  std::string name;
  std::vector<std::string> paths;
};
void to_json(Tree& t, const Plugin& p) { t = Tree{{"name", p.name}, {"paths", p.paths}}; }
// Both steps throw on a missing key or wrong type. A failure at `paths` leaves `name` already
// overwritten.
void from_json(const Tree& t, Plugin& p) {
  t.at("name").get_to(p.name);
  t.at("paths").get_to(p.paths);
}

TEST(TypedValuesTest, ConvertThroughNlohmann) {
  Plugin p;
  ASSERT_FALSE(UnmarshalValue(YAML, "name: aws\npaths: [a, b]\n", &p));
  EXPECT_EQ(p.name, "aws");
  EXPECT_EQ(p.paths, (std::vector<std::string>{"a", "b"}));
  Result<std::string> out = MarshalValue(JSON, p);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(
      *out,
      "{\n    \"name\": \"aws\",\n    \"paths\": [\n        \"a\",\n        \"b\"\n    ]\n}\n");

  // The expected text lacks the bracketed exception id that nlohmann puts before its messages.
  Error err = UnmarshalValue(YAML, "name: [1]\npaths: []\n", &p);
  ASSERT_TRUE(err);
  EXPECT_NE(err.As<TypeError>(), nullptr);
  EXPECT_EQ(err.Message(), "type must be string, but is array");
}

}  // namespace
}  // namespace kestro::encoding
