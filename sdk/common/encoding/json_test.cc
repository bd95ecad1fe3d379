/*
 * Tests ParseJson and WriteJson through their public results: values, exact output text and error
 * messages. The messages are compared literally, so rewording an error or changing kMaxDepth
 * breaks tests here.
 */
#include "common/encoding/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kestro::encoding {
namespace {

TEST(ParseJsonTest, ReadsOneValueInDocumentOrder) {
  Result<Tree> t = ParseJson(" {\"z\": 1, \"a\": [true, null, 1.5, \"x\"]} \n");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  // "z" stays ahead of "a", so this also fails if Tree starts sorting its keys.
  EXPECT_EQ(t->dump(), R"({"z":1,"a":[true,null,1.5,"x"]})");
}

TEST(ParseJsonTest, RefusesBadInput) {
  for (std::string_view text : {"", "{", "[1,]", "{} {}", "nul", "{\"a\" 1}"}) {
    Result<Tree> t = ParseJson(text);
    ASSERT_FALSE(t.ok()) << text;
    // The library's own message prefix must have been stripped.
    EXPECT_FALSE(t.error().Message().starts_with("[json.exception")) << t.error().Message();
  }
}

TEST(ParseJsonTest, BoundsNestingWithoutRecursing) {
  // Far deeper than any stack could take recursively.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  // Refused at the 257th bracket, when 256 containers are already open.
  Result<Tree> t = ParseJson(deep);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Message(), "value nests deeper than 256 levels");
  // Exactly kMaxDepth levels must still pass, which pins the limit from both sides.
  const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(ParseJson(ok).ok());
}

TEST(WriteJsonTest, IndentsByFourWithoutEscapingHtml) {
  Tree t = {{"name", "<a & b>"}, {"list", {1, 2}}, {"empty", Tree::object()}};
  Result<std::string> out = WriteJson(t);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out,
            "{\n    \"name\": \"<a & b>\",\n    \"list\": [\n        1,\n        2\n    ],\n"
            "    \"empty\": {}\n}\n");
}

TEST(WriteJsonTest, RefusesNumbersJsonCannotHold) {
  Result<std::string> out = WriteJson(Tree{{"x", std::numeric_limits<double>::quiet_NaN()}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "unsupported value: NaN");
}

TEST(WriteJsonTest, ReplacesInvalidUtf8) {
  Result<std::string> out = WriteJson(Tree("a\xff"));
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // One invalid byte yields one U+FFFD.
  EXPECT_EQ(*out, "\"a\xEF\xBF\xBD\"\n");
}

}  // namespace
}  // namespace kestro::encoding
