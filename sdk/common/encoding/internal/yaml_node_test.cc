/*
 * Pins how YAML text becomes nodes and then values. The tests take the stages in turn:
 * `ResolvePlain` on single scalars, whole documents read to a `Tree` through `ReadYamlTree`, then
 * `ParseYaml` directly for error messages, limits and source positions, and last `NodeEquals` on a
 * parsed root. Error texts are compared in full, so a change of wording in the parser shows up
 * here.
 */
#include "common/encoding/internal/yaml_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/encoding/internal/testing/read_yaml.h"
#include "common/encoding/type_error.h"

namespace kestro::encoding::internal {
namespace {

TEST(ResolvePlainTest, FollowsTheCoreSchema) {
  struct Case {
    std::string_view text;
    Tree want;
  };
  // Spellings outside the core schema stay strings: `yes`, `on`, `1_000` and `0b101`. A leading
  // zero does not mean octal, so 0777 is 777, while 0o17 is 8 + 7 = 15 and 0x1F is 16 + 15 = 31.
  const Case cases[] = {
      {"", nullptr},
      {"~", nullptr},
      {"Null", nullptr},
      {"true", true},
      {"FALSE", false},
      {"yes", "yes"},
      {"on", "on"},
      {"42", 42},
      {"-7", -7},
      {"+3", 3},
      {"0o17", 15},
      {"0x1F", 31},
      {"0777", 777},
      {"1.5", 1.5},
      {"-.5", -0.5},
      {"1e3", 1000.0},
      {"1.", 1.0},
      {".inf", INFINITY},
      {"-.Inf", -INFINITY},
      {"1_000", "1_000"},
      {"0b101", "0b101"},
      {"1.2.3", "1.2.3"},
      {"nodejs", "nodejs"},
      {"18446744073709551615", UINT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"1e999", INFINITY},
  };
  // `TreeEqual` takes 1 and 1.0 as equal, so the kind is compared as well; otherwise `1.` could
  // resolve to an integer unnoticed. Signed and unsigned integers count as one kind.
  auto kind = [](const Tree& t) {
    return t.is_number_integer() ? 'i' : t.is_number_float() ? 'f' : static_cast<char>(t.type());
  };
  for (const Case& c : cases) {
    Tree got = ResolvePlain(c.text);
    EXPECT_TRUE(kind(got) == kind(c.want) && TreeEqual(got, c.want))
        << c.text << " -> " << got.dump();
  }
  // NaN is not equal to itself, so it is tested here and not in the table.
  EXPECT_TRUE(std::isnan(ResolvePlain(".nan").get<double>()));
  // This number is about 1e20, above the unsigned 64-bit maximum of about 1.8e19, so it falls back
  // to a float.
  EXPECT_TRUE(ResolvePlain("99999999999999999999").is_number_float());
}

TEST(ToTreeTest, ReadsNestedDocuments) {
  Result<Tree> t = ReadYamlTree(R"(# comment
name: web
runtime:
  name: nodejs
  options: {typescript: true}
list:
- 1
- "two"
- 'three'
- [x, y]
text: |
  a
  b
anchored: &a {k: v}
again: *a
empty:
)");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  // Comparing the dumped text also pins the key order and the difference between the number 1 and
  // quoted strings.
  EXPECT_EQ(t->dump(), R"({"name":"web","runtime":{"name":"nodejs","options":{"typescript":true}},)"
                       R"("list":[1,"two","three",["x","y"]],"text":"a\nb\n","anchored":{"k":"v"},)"
                       R"("again":{"k":"v"},"empty":null})");
}

TEST(ToTreeTest, ReadsOnlyTheFirstDocument) {
  // The second document has an unclosed bracket, so success shows that reading stops after the
  // first.
  Result<Tree> t = ReadYamlTree("a: 1\n---\nb: [\n");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_EQ(t->dump(), R"({"a":1})");
  Result<Tree> empty = ReadYamlTree("# only a comment\n");
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->is_null());
}

TEST(ToTreeTest, ExplicitTags) {
  // `!!str` keeps 12 as text and `!!float` turns 3 into 3.0. The unknown tag `!custom` leaves 4 to
  // resolve as usual, while a lone `!` makes 5 a string.
  Result<Tree> t = ReadYamlTree("a: !!str 12\nb: !!float 3\nc: !custom 4\nd: ! 5\n");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_EQ(t->dump(), R"({"a":"12","b":3.0,"c":4,"d":"5"})");

  for (std::string_view text :
       {"a: !!int abc\n", "a: !!bool 1\n", "a: !!map [1]\n", "? [a, b]\n: 1\n"}) {
    Result<Tree> bad = ReadYamlTree(text);
    ASSERT_FALSE(bad.ok()) << text;
    // All four texts are valid YAML syntax. The error's type lets a caller tell a value that does
    // not fit from a document that does not parse.
    EXPECT_NE(bad.error().As<TypeError>(), nullptr) << text << ": " << bad.error().Message();
  }
  EXPECT_EQ(ReadYamlTree("a: !!int abc\n").error().Message(),
            "line 1: cannot decode \"abc\" as !!int");
}

TEST(ParseYamlTest, ReportsErrorsWithTheirPosition) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Only the syntax error carries a column. Lines in messages count from 1, although
  // `YamlNode::line` counts from 0.
  const Case cases[] = {
      {"a: 1\n- b\n", "line 2, column 1: did not find expected key"},
      {"a: *nowhere\n", "line 1: unknown anchor \"nowhere\" referenced"},
      {"a: 1\nb: 2\na: 3\n", "line 3: mapping key \"a\" already defined at line 1"},
  };
  for (const Case& c : cases) {
    Result<YamlDocument> doc = ParseYaml(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().Message(), c.message);
  }
}

TEST(ParseYamlTest, BoundsNestingAndAliasExpansion) {
  // Nesting this deep could exhaust the call stack of a recursive parser; here it must end in an
  // ordinary error at the depth limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Result<YamlDocument> doc = ParseYaml(deep);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(), "value nests deeper than 256 levels");

  // Each level repeats the one before ten times: 10^9 values once expanded.
  std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // `a0` holds 10 scalars and each later level ten aliases of the one before, so `a8` stands for
  // 10^9 scalars in a text of under a kilobyte. The limit therefore has to count expanded values,
  // not written nodes.
  for (int i = 1; i < 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ", " : "") + prev;
    laughs += "]\n";
  }
  doc = ParseYaml(laughs);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(),
            "document holds more than 1048576 values once its aliases are expanded");

  // Aliases cannot build a value deeper than the limit either.
  std::string tower = "a0: &a0 [1]\n";
  // Each line nests only slightly as written, but its alias adds a level: `a0` has height 1 and
  // `a` followed by i has height i + 1, so the last one exceeds `kMaxDepth`.
  for (int i = 1; i <= kMaxDepth; ++i) {
    tower += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) +
             "]\n";
  }
  EXPECT_FALSE(ParseYaml(tower).ok());
}

TEST(ParseYamlTest, RecordsPositions) {
  const std::string text = "k: 'v' # c\nlist:\n  - &x !!str a\n";
  Result<YamlDocument> doc = ParseYaml(text);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  const YamlNode& root = *doc->root;
  // Keys and values alternate in `children`, so index 1 is the value of `k` and index 3 the value
  // of `list`.
  const YamlNode& quoted = *root.children[1];
  EXPECT_EQ(text.substr(quoted.begin, quoted.end - quoted.begin), "'v'");
  const YamlNode& seq = *root.children[3];
  EXPECT_EQ(text[seq.begin], '-');
  const YamlNode& item = *seq.children[0];
  // `begin` would give only the scalar `a`; the anchor and tag before it are covered from
  // `props_begin`.
  EXPECT_EQ(text.substr(item.props_begin, item.end - item.props_begin), "&x !!str a");
  EXPECT_EQ(item.anchor, "x");
  EXPECT_EQ(item.tag, "tag:yaml.org,2002:str");
}

TEST(NodeEqualsTest, ComparesValues) {
  Result<YamlDocument> doc = ParseYaml("a: 1\nb: [x, \"2\"]\n");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  // Equal despite the other key order and 1.0 against 1. The next two differ: the quoted "2" is a
  // string, not the number 2, and a key missing from the value counts as a difference.
  EXPECT_TRUE(NodeEquals(*doc->root, Tree::parse(R"({"b":["x","2"],"a":1.0})")));
  EXPECT_FALSE(NodeEquals(*doc->root, Tree::parse(R"({"a":1,"b":["x",2]})")));
  EXPECT_FALSE(NodeEquals(*doc->root, Tree::parse(R"({"a":1})")));
}

}  // namespace
}  // namespace kestro::encoding::internal
