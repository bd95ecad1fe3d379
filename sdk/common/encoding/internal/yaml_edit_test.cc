/*
 * Exercises the in-place YAML editor by round trip. Most cases go through `ExpectEdit`, which
 * reads a text into a `Tree`, lets a lambda change that value, passes the original text and the
 * changed value to `EditYaml`, then compares the output byte for byte and reads it back. The byte
 * comparison shows that comments, quoting and spacing survive; the second reading shows that the
 * text still means the requested value. Tests that expect no change, a failure or an unspecified
 * layout call `EditYaml` directly.
 */
#include "common/encoding/internal/yaml_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "common/encoding/internal/yaml_node.h"

namespace kestro::encoding::internal {
namespace {

// The value of `text`, which must read.
Tree ReadValid(std::string_view text) {
  Result<YamlDocument> doc = ParseYaml(text);
  EXPECT_TRUE(doc.ok()) << doc.error().Message();
  // `EXPECT_TRUE` does not stop the function, so a failed parse has to leave here before `root` is
  // touched. A stream without a document also has no root and reads as null, which the
  // comments-only case relies on.
  if (!doc.ok() || !doc->root) return nullptr;
  Result<Tree> t = ToTree(*doc->root);
  EXPECT_TRUE(t.ok()) << t.error().Message();
  return t.ok() ? *t : Tree();
}

// Reads `before`, applies `change` to its value, edits, and checks the text and its value.
template <class Change>
void ExpectEdit(std::string_view before, Change change, std::string_view after) {
  Tree value = ReadValid(before);
  change(value);
  Result<std::string> out = EditYaml(before, value);
  // The assertion returns only from this helper, so a test with several `ExpectEdit` calls still
  // runs the later ones.
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, after);
  // `TreeEqual` ignores key order, so only the byte comparison above pins the order of entries.
  // This check catches an `after` text that does not hold the requested value.
  EXPECT_TRUE(TreeEqual(ReadValid(*out), value)) << *out;
}

constexpr std::string_view kProject = R"(# The project's name.
name: web   # short
runtime:
  # Which language runs the program.
  name: nodejs
  options:
    typescript: true
description: 'A web site'
config:
  region: us-east-1
# The end.
)";

TEST(EditYamlTest, KeepsTheCommentAboveAChangedKey) {
  ExpectEdit(
      kProject, [](Tree& v) { v["runtime"]["name"] = "python"; },
      R"(# The project's name.
name: web   # short
runtime:
  # Which language runs the program.
  name: python
  options:
    typescript: true
description: 'A web site'
config:
  region: us-east-1
# The end.
)");
}

TEST(EditYamlTest, InsertsANewKeyAtItsMappingsIndentation) {
  ExpectEdit(
      kProject,
      [](Tree& v) {
        // The three insertions land at three depths: `binary` gets four spaces, `zone` two and
        // `main` none. `main` goes right after the last entry of the root mapping, hence before
        // the closing comment.
        v["runtime"]["options"]["binary"] = "bin/web";
        v["config"]["zone"] = "b";
        v["main"] = "src/";
      },
      R"(# The project's name.
name: web   # short
runtime:
  # Which language runs the program.
  name: nodejs
  options:
    typescript: true
    binary: bin/web
description: 'A web site'
config:
  region: us-east-1
  zone: b
main: src/
# The end.
)");
}

TEST(EditYamlTest, RemovesADroppedKeyAndNothingElse) {
  // The comment above `name` sits between `runtime` and the dropped entry but belongs to `name`,
  // so it must stay.
  ExpectEdit(
      kProject, [](Tree& v) { v["runtime"].erase("options"); },
      R"(# The project's name.
name: web   # short
runtime:
  # Which language runs the program.
  name: nodejs
description: 'A web site'
config:
  region: us-east-1
# The end.
)");
  // The first key, with the comment above it inside the mapping.
  ExpectEdit(
      "runtime:\n  # about name\n  name: nodejs\n  # about x\n  x: 1\nmore: 2\n",
      [](Tree& v) { v["runtime"].erase("name"); }, "runtime:\n  # about x\n  x: 1\nmore: 2\n");
}

TEST(EditYamlTest, KeepsQuotingStyles) {
  ExpectEdit(
      "a: 'single'\nb: \"double\"\nc: plain # note\nd: plain\n",
      [](Tree& v) {
        // Inside single quotes an apostrophe is escaped by doubling it, so it's becomes 'it''s'.
        v["a"] = "it's";
        v["b"] = "new";
        v["c"] = "other";
        v["d"] = "true";  // a string that plain style would read as a boolean
      },
      "a: 'it''s'\nb: \"new\"\nc: other # note\nd: \"true\"\n");
}

TEST(EditYamlTest, UnchangedValueKeepsTheText) {
  const std::string_view text = "# c\na:   1 # one\nb: [x,   y]\nc: |\n  keep\n";
  // No node differs from its value, so even the uneven spacing in `a:   1` and `[x,   y]` must
  // come back. Writing the document anew would lose the comments.
  Result<std::string> out = EditYaml(text, ReadValid(text));
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, text);
}

TEST(EditYamlTest, Sequences) {
  const std::string_view text = "list:\n  - a # first\n  # about b\n  - b\n  - c\nafter: 1\n";
  ExpectEdit(
      text,
      [](Tree& v) {
        // The new item starts its first key on the dash's line, and `l` has to line up under `k`
        // for both to belong to one mapping.
        v["list"].push_back(Tree{{"k", 1}, {"l", {1, 2}}});
      },
      "list:\n  - a # first\n  # about b\n  - b\n  - c\n  - k: 1\n    l:\n      - 1\n      - "
      "2\nafter: 1\n");
  ExpectEdit(
      text,
      [](Tree& v) {
        // Items are merged by position: `a` is equal and keeps its trailing comment, `b` becomes
        // `B` under its own comment, and `c` lies beyond the new length of 2 and goes.
        v["list"] = {"a", "B"};
      },
      "list:\n  - a # first\n  # about b\n  - B\nafter: 1\n");
  // Items at the key's own indentation, and compact mappings inside items.
  ExpectEdit(
      "list:\n- name: a\n  path: x\n- name: b\n", [](Tree& v) { v["list"][1]["path"] = "z"; },
      "list:\n- name: a\n  path: x\n- name: b\n  path: z\n");
  // The dropped key shares its line with the dash. The dash must survive, so `path` moves up to
  // take the place of `name`.
  ExpectEdit(
      "list:\n- name: a\n  path: x\n", [](Tree& v) { v["list"][0].erase("name"); },
      "list:\n- path: x\n");
}

TEST(EditYamlTest, ChangesOfKind) {
  ExpectEdit(
      "a: 1 # old\nb: 2\n",
      [](Tree& v) {
        v["a"] = Tree{{"x", 1}};
      },
      "a:\n  x: 1\nb: 2\n");
  ExpectEdit(
      "a:\n  x: 1\n  y: 2\nb: 2\n", [](Tree& v) { v["a"] = "flat"; }, "a: flat\nb: 2\n");
  // A key with nothing after it has an empty scalar whose recorded positions are all 0, so the
  // place for the new value cannot come from that node.
  ExpectEdit(
      "a:\nb: 2\n",
      [](Tree& v) {
        v["a"] = {1, 2};
      },
      "a:\n  - 1\n  - 2\nb: 2\n");
  ExpectEdit(
      "a: |\n  one\n  two\nb: 2\n", [](Tree& v) { v["a"] = 5; }, "a: 5\nb: 2\n");
  ExpectEdit(
      "a: x\nb: 2\n", [](Tree& v) { v["a"] = "one\ntwo"; }, "a: \"one\\ntwo\"\nb: 2\n");
  ExpectEdit(
      "a: 1\n",
      [](Tree& v) {
        // A `|` block reads back with one final line feed, which this value has. The value in the
        // case before has none and is written as an escaped double-quoted scalar.
        v["a"] = Tree{{"text", "one\ntwo\n"}};
      },
      "a:\n  text: |\n    one\n    two\n");
  // An empty mapping has no lines to write in block style, so it takes the flow form `{}`.
  ExpectEdit(
      "a:\n  x: 1\n", [](Tree& v) { v["a"] = Tree::object(); }, "a: {}\n");
  ExpectEdit(
      "- a\n- b\n",
      [](Tree& v) {
        v[1] = Tree{{"k", "v"}, {"j", "w"}};
      },
      "- a\n- k: v\n  j: w\n");
  ExpectEdit(
      "a: 1\n",
      [](Tree& v) {
        v = {1, 2};
      },
      "- 1\n- 2\n");
}

TEST(EditYamlTest, FlowCollections) {
  // Replacing `y` alters one scalar within the brackets. In the next case the key set grows, so
  // the whole collection is written again on one line.
  ExpectEdit(
      "opts: {a: 1, b: [x, y]} # flow\n", [](Tree& v) { v["opts"]["b"][1] = "z"; },
      "opts: {a: 1, b: [x, z]} # flow\n");
  ExpectEdit(
      "opts: {a: 1}\n", [](Tree& v) { v["opts"]["c"] = "new"; }, "opts: {a: 1, c: new}\n");
}

TEST(EditYamlTest, ReordersKeysToTheNewOrder) {
  ExpectEdit(
      "# a\na: 1\n# b\nb: 2\n",
      [](Tree& v) {
        // The comment `# b` travels with its entry, while `# a` stands before the mapping's first
        // key, outside the mapping, and stays at the top.
        v = Tree{{"b", 2}, {"a", 3}};
      },
      "# a\n# b\nb: 2\na: 3\n");
}

TEST(EditYamlTest, DocumentEdges) {
  // No line feed at the end.
  ExpectEdit(
      "a: 1", [](Tree& v) { v["b"] = 2; }, "a: 1\nb: 2\n");
  // Only comments: the value goes after them.
  ExpectEdit(
      "# just a comment\n",
      [](Tree& v) {
        // The value read from this text is null, so the change assigns a whole mapping instead of
        // setting a key.
        v = {{"a", 1}};
      },
      "# just a comment\na: 1\n");
  // Later documents are kept.
  ExpectEdit(
      "a: 1\n---\nb: 2\n", [](Tree& v) { v["a"] = 5; }, "a: 5\n---\nb: 2\n");
  // An explicit document start and a nested mapping in a sequence item.
  ExpectEdit(
      "--- # top\n- name: a\n  x: 1\n", [](Tree& v) { v[0]["x"] = 2; },
      "--- # top\n- name: a\n  x: 2\n");
}

TEST(EditYamlTest, AliasesStayCorrect) {
  // Changing the anchored value would silently change the alias too: the edit writes anew.
  Tree value = ReadValid("base: &b {k: 1}\nuse: *b\n");
  // `ToTree` expanded the alias, so `use` still holds {k: 1} after this change. An edit of the
  // anchored text alone would make `*b` read as 2.
  value["base"]["k"] = 2;
  Result<std::string> out = EditYaml("base: &b {k: 1}\nuse: *b\n", value);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // Only the value is checked, since the layout of a document written anew is not what this test
  // pins.
  EXPECT_TRUE(TreeEqual(ReadValid(*out), value)) << *out;
}

TEST(EditYamlTest, RefusesInvalidText) {
  // The bracket is never closed. The value is an ordinary one, so the failure must come from
  // reading the text.
  Result<std::string> out = EditYaml("a: [\n", Tree{{"a", 1}});
  ASSERT_FALSE(out.ok());
}

}  // namespace
}  // namespace kestro::encoding::internal
