/*
 * Tests the YAML writer in two ways: by comparing its output with exact text, and by reading that
 * output back with ReadYamlTree and comparing trees with TreeEqual. The exact text pins down
 * layout, which a round trip cannot see. The round trip shows that quoting choices preserve each
 * value. PlainSafe and Flow are also called directly.
 */
#include "common/encoding/internal/yaml_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/encoding/internal/testing/read_yaml.h"
#include "common/encoding/internal/yaml_node.h"

namespace kestro::encoding::internal {
namespace {

TEST(WriteYamlTest, WritesBlockStyleIndentedByTwo) {
  Tree v = Tree::parse(R"({"name": "web", "runtime": {"name": "nodejs", "options": {}},
    "list": [1, {"a": "x", "b": [true, null]}, [2, 3]], "text": "line 1\nline 2\n",
    "empty": [], "ratio": 2.0})");
  Result<std::string> out = WriteYaml(v);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, R"(name: web
runtime:
  name: nodejs
  options: {}
list:
  - 1
  - a: x
    b:
      - true
      - null
  - - 2
    - 3
text: |
  line 1
  line 2
empty: []
ratio: 2.0
)");
  Result<Tree> back = ReadYamlTree(*out);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // TreeEqual ignores key order and takes 2.0 and 2 as equal, so only the text comparison above
  // holds the key order and the ".0".
  EXPECT_TRUE(TreeEqual(*back, v)) << back->dump();
}

// Strings that a careless writer would emit plain and that would then read as something else.
TEST(WriteYamlTest, StringsReadBackUnchanged) {
  const std::string_view strings[] = {
      "",
      "true",
      "yes",
      "Off",
      "null",
      "~",
      "12",
      "1.5",
      "0x1F",
      ".inf",
      "1_000",
      "12:30",
      "2001-12-14",
      "- a",
      "-",
      "a: b",
      "a #b",
      "#c",
      "&a",
      "*a",
      "!t",
      "[x]",
      "{x}",
      "a,b",
      " lead",
      "trail ",
      "'q'",
      "\"dq\"",
      "|",
      ">",
      "%x",
      "@x",
      "`x`",
      "a\tb",
      "a\nb",
      "two\nlines\n",
      "\n",
      "a\n\n",
      "\x01",
      "é ü",
      "\xe2\x80\xa8",
      "\xff",
      "---",
      "...",
      "? x",
      "x:",
      "-x",
      "C#",
      "a:b",
      "<<",
      "=",
      "line\n  indented\n",
      "trailing \nspace",
  };
  for (std::string_view s : strings) {
    // Puts the string in three positions: mapping value, sequence item and key. A string equal to
    // "k" or "l" would collide with a fixed key and leave its key form untested.
    Tree v = {{"k", s}, {"l", {s}}, {std::string(s), 1}};
    Result<std::string> out = WriteYaml(v);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    Result<Tree> back = ReadYamlTree(*out);
    ASSERT_TRUE(back.ok()) << Quote(s) << ": " << back.error().Message() << "\n" << *out;
    Tree want = v;
    // The byte FF is never valid UTF-8, so it comes back as U+FFFD (EF BF BD) in all three
    // positions.
    if (s == "\xff") want = {{"k", "\xEF\xBF\xBD"}, {"l", {"\xEF\xBF\xBD"}}, {"\xEF\xBF\xBD", 1}};
    EXPECT_TRUE(TreeEqual(*back, want)) << Quote(s) << " gave " << back->dump() << "\n" << *out;
  }
}

TEST(PlainSafeTest, KeepsOrdinaryTextPlain) {
  // Indicator characters are harmless here by position: no space precedes the "#" in "C#" or
  // follows the "-" in "-x".
  for (std::string_view s : {"nodejs", "us-east-1", "./src", "my_project.v2", "v1.2.3", "a b",
                             "https://example.com/x?y=z", "C#", "-x", "ünïcode"}) {
    EXPECT_TRUE(PlainSafe(s)) << s;
  }
}

TEST(FlowTest, WritesOneLine) {
  // The string "1" needs quotes, or it would read back as a number.
  EXPECT_EQ(Flow(Tree::parse(R"({"a": 1, "b": ["x", "y z", "1"], "c": {}})")),
            R"({a: 1, b: [x, y z, "1"], c: {}})");
}

}  // namespace
}  // namespace kestro::encoding::internal
