/*
 * Tests the compiler and validator from outside, with schema documents held in memory. CompileFrom
 * wraps a map of address to JSON text in a loader and compiles the document at one address;
 * CompileText does so for a lone document. The tests then compare exact error messages for schemas
 * that must not compile, or validate small instances and check the violations. The messages carry
 * locations, so a change to their wording, their order or the way references resolve shows up
 * here.
 */
#include "common/workspace/jsonschema/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/encoding/json.h"

namespace kestro::workspace::jsonschema {
namespace {

using encoding::Tree;
using ::testing::HasSubstr;

// A compiler whose loader knows the given documents.
Result<Schema> CompileFrom(std::map<std::string, std::string> docs, std::string_view url) {
  // The closure owns the map, because the compiler may call the loader for each document a
  // reference reaches. An address outside the map falls through to DefaultLoader, whose refusal is
  // the error a test then sees.
  Compiler compiler([docs = std::move(docs)](std::string_view address) -> Result<Tree> {
    auto it = docs.find(std::string(address));
    if (it == docs.end()) return DefaultLoader(address);
    return encoding::ParseJson(it->second);
  });
  // The compiler dies on return, but the Schema shares ownership of its compiled form, so callers
  // can go on validating with it.
  return compiler.Compile(url);
}

Result<Schema> CompileText(std::string text) {
  return CompileFrom({{"mem://s.json", std::move(text)}}, "mem://s.json");
}

TEST(CompilerTest, RefusesKeywordsItDoesNotApply) {
  for (std::string_view kw : {"allOf", "anyOf", "not", "if", "const", "minimum", "prefixItems",
                              "unevaluatedProperties", "$dynamicRef", "$anchor"}) {
    // %q puts the keyword in quotes, so "allOf" gives {"properties": {"a": {"allOf": 1}}}. The
    // value 1 is wrong for several of these keywords, yet the expected error is the unsupported
    // keyword, located at the schema that holds it.
    Result<Schema> s = CompileText(Sprintf(R"({"properties": {"a": {%q: 1}}})", kw));
    ASSERT_FALSE(s.ok()) << kw;
    EXPECT_EQ(s.error().Message(),
              Sprintf("mem://s.json#/properties/a: unsupported keyword %q", kw));
  }
}

TEST(CompilerTest, ChecksTheDialectAndTheKeywordsItApplies) {
  struct Case {
    std::string_view schema;
    std::string_view message;
  };
  // A bad keyword value is reported at the keyword, a bad reference at the schema holding it, and
  // a loader's failure as the loader worded it. The base of "other.json" has no path after its
  // authority, so the name is appended after a slash instead of replacing "s.json". The $id case
  // shows that a schema under $defs is checked even when nothing refers to it.
  const Case cases[] = {
      {R"({"$schema": "http://json-schema.org/draft-07/schema#"})",
       "mem://s.json#/$schema: unsupported $schema \"http://json-schema.org/draft-07/schema#\""},
      {R"({"type": "float"})", "mem://s.json#/type: unknown type \"float\""},
      {R"({"pattern": "(unclosed"})",
       "mem://s.json#/pattern: invalid pattern \"(unclosed\": missing ): (unclosed"},
      {R"({"items": [{}]})", "mem://s.json#/items: must be a schema"},
      {R"({"$ref": "#/nowhere"})",
       "mem://s.json#: reference \"mem://s.json#/nowhere\" reaches nothing"},
      {R"({"$ref": "#name"})",
       "mem://s.json#: reference \"mem://s.json#name\" names an anchor, which is not supported"},
      {R"({"$ref": "other.json"})",
       "loading \"mem://s.json/other.json\": no schema is known at this address"},
      {R"({"$defs": {"a": {"$id": "x"}}})",
       "mem://s.json#/$defs/a/$id: $id is supported only at a document's root"},
      {R"(7)", "mem://s.json#: a schema must be an object or a boolean"},
  };
  for (const Case& c : cases) {
    Result<Schema> s = CompileText(std::string(c.schema));
    ASSERT_FALSE(s.ok()) << c.schema;
    EXPECT_EQ(s.error().Message(), c.message);
  }
  // Neither value here would pass as a schema or a map of schemas, so success shows that the
  // contents of undefined keywords are not compiled.
  EXPECT_TRUE(CompileText(R"({"$schema": "https://json-schema.org/draft/2020-12/schema",
                              "x-extension": {"anything": [1]}, "definitions": 5})")
                  .ok());
}

TEST(SchemaTest, ReportsEveryViolationWithItsLocation) {
  Result<Schema> s = CompileText(R"({
    "type": "object",
    "properties": {"name": {"type": "string", "pattern": "^[a-z]+$"},
                   "tags": {"items": {"type": "string"}}},
    "required": ["name", "runtime"]})");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // One instance breaks three rules: "Web" has a capital, item 1 of tags is an integer, and
  // runtime is absent. Validation must go on after the first failure to report them all.
  Error err = s->Validate(Tree::parse(R"({"name": "Web", "tags": ["a", 2]})"));
  ASSERT_TRUE(err);
  const ValidationError* v = err.As<ValidationError>();
  ASSERT_NE(v, nullptr);
  // The order is part of the check: violations inside properties come before the one from
  // required. A violation of the whole instance is printed at "/".
  EXPECT_EQ(err.Message(),
            "/name: does not match pattern \"^[a-z]+$\"; /tags/1: got integer, want string; /: "
            "missing property \"runtime\"");
  EXPECT_EQ(v->violations()[0].keyword_location, "mem://s.json#/properties/name/pattern");
  // No schema is given for runtime, so its type is free, and the absent tags is not required.
  EXPECT_FALSE(s->Validate(Tree::parse(R"({"name": "web", "runtime": 1})")));
}

TEST(SchemaTest, ReferencesAcrossDocumentsAndCycles) {
  Result<Schema> s =
      CompileFrom({{"mem://root.json", R"({"$id": "mem://base/root.json", "properties": {
            "child": {"$ref": "sub.json#/$defs/node"}}})"},
                   {"mem://base/sub.json", R"({"$defs": {"node": {"type": "object",
            "properties": {"next": {"$ref": "#/$defs/node"}, "v": {"type": "integer"}}}}})"}},
                  "mem://root.json");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // The schema refers to itself, but each round descends one "next", so evaluation ends with the
  // instance.
  EXPECT_FALSE(s->Validate(Tree::parse(R"({"child": {"next": {"next": {"v": 3}}}})")));
  Error err = s->Validate(Tree::parse(R"({"child": {"next": {"v": 1.5}}})"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "/child/next/v: got number, want integer");
}

TEST(SchemaTest, BoundsEvaluationDepth) {
  // A reference cycle that consumes nothing of the instance.
  Result<Schema> loop =
      CompileText(R"({"$defs": {"a": {"$ref": "#/$defs/a"}}, "$ref": "#/$defs/a"})");
  // Compiling must finish on a cycle; the endless descent is an error only once an instance is
  // evaluated.
  ASSERT_TRUE(loop.ok()) << loop.error().Message();
  Error err = loop->Validate(Tree(1));
  ASSERT_TRUE(err);
  // The depth failure must not look like an invalid instance, since evaluation gave up without a
  // verdict.
  EXPECT_EQ(err.As<ValidationError>(), nullptr);
  EXPECT_THAT(err.Message(), HasSubstr("evaluation nests deeper than 1024 levels"));

  // A hostile instance built in memory, deeper than any reader would accept.
  Result<Schema> any =
      CompileText(R"({"$defs": {"n": {"items": {"$ref": "#/$defs/n"}}}, "$ref": "#/$defs/n"})");
  ASSERT_TRUE(any.ok()) << any.error().Message();
  Tree deep = 1;
  // Each round wraps the value in a one-element array, leaving the 1 inside 5000 arrays. Every
  // level needs another application of the items schema, which passes the bound of 1024.
  for (int i = 0; i < 5000; ++i) deep = Tree::array({std::move(deep)});
  EXPECT_TRUE(any->Validate(deep));
}

TEST(SchemaTest, CountsCodePointsAndIntegralNumbers) {
  Result<Schema> s = CompileText(R"({"properties": {"s": {"minLength": 2, "maxLength": 2},
                                                     "i": {"type": "integer"}}})");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // The string is two code points but four bytes in UTF-8, so a byte count would break maxLength.
  // 2.0 has no fractional part and counts as an integer.
  EXPECT_FALSE(s->Validate(Tree::parse(R"({"s": "éü", "i": 2.0})")));
  // One code point in two bytes: a byte count would wrongly satisfy minLength.
  EXPECT_TRUE(s->Validate(Tree::parse(R"({"s": "é"})")));
  EXPECT_TRUE(s->Validate(Tree::parse(R"({"i": 2.5})")));
}

}  // namespace
}  // namespace kestro::workspace::jsonschema
