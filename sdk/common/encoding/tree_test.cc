#include "common/encoding/tree.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "common/encoding/json.h"

namespace kestro::encoding {
namespace {

TEST(TreeEqualTest, ComparesAsJsonValues) {
  struct Case {
    Tree a, b;
    bool equal;
  };
  const Case cases[] = {
      {Tree::parse(R"({"a":1,"b":2})"), Tree::parse(R"({"b":2,"a":1})"), true},
      {Tree(1), Tree(1.0), true},
      {Tree(uint64_t{5}), Tree(int64_t{5}), true},
      {Tree(-1), Tree(std::numeric_limits<uint64_t>::max()), false},
      {Tree(1), Tree(1.5), false},
      // 2^63 as a double is not the largest int64.
      {Tree(std::numeric_limits<int64_t>::max()), Tree(9223372036854775808.0), false},
      {Tree(false), Tree(0), false},
      {Tree("1"), Tree(1), false},
      {Tree(nullptr), Tree::object(), false},
      {Tree::parse("[1,[2,{}]]"), Tree::parse("[1.0,[2,{}]]"), true},
      {Tree::parse("[1,2]"), Tree::parse("[2,1]"), false},
      {Tree::parse(R"({"a":1})"), Tree::parse(R"({"a":1,"b":1})"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreeEqual(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(TreeEqual(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

Tree Nested(int depth) {
  Tree t = 1;
  for (int i = 0; i < depth; ++i) t = Tree::array({std::move(t)});
  return t;
}

TEST(TreeDepthTest, BoundsNesting) {
  EXPECT_EQ(TreeDepth(Tree(3)), 0);
  EXPECT_EQ(TreeDepth(Nested(3)), 3);
  EXPECT_FALSE(CheckDepth(Nested(kMaxDepth)));
  Error err = CheckDepth(Nested(kMaxDepth + 1));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "value nests deeper than 256 levels");
}

// Objects keep their members in insertion order and find them through an index, which every
// way of changing an object must keep in step with the members.
TEST(TreeObjectTest, KeepsOrderAndFindsEveryKey) {
  Result<Tree> read = ParseJson(R"({"z":1,"a":2,"m":3,"a":4})");
  ASSERT_TRUE(read.ok()) << read.error().Message();
  Tree t = *std::move(read);
  // A key given twice keeps its first place and its last value.
  EXPECT_EQ(t.dump(), R"({"z":1,"a":4,"m":3})");

  t["b"] = 5;
  t.erase("z");
  t.emplace("a", 99);  // present: unchanged
  t.update(Tree{{"c", 6}, {"m", 7}});
  EXPECT_EQ(t.dump(), R"({"a":4,"m":7,"b":5,"c":6})");
  for (const auto& [key, value] : {std::pair{"a", 4}, {"m", 7}, {"b", 5}, {"c", 6}}) {
    ASSERT_TRUE(t.contains(key)) << key;
    EXPECT_EQ(t.at(key), value) << key;
  }
  EXPECT_FALSE(t.contains("z"));
  EXPECT_EQ(t.count("z"), 0u);

  // A copy has an index of its own: changing one leaves the other whole.
  Tree copy = t;
  copy.erase(copy.find("m"));
  copy["z"] = 8;
  t = Tree::object();
  t = copy;
  copy.clear();
  EXPECT_EQ(t.dump(), R"({"a":4,"b":5,"c":6,"z":8})");
  EXPECT_EQ(t.at("z"), 8);
  EXPECT_EQ(t.find("m"), t.end());
  Tree moved = std::move(t);
  EXPECT_EQ(moved.at("c"), 6);

  // Equality of trees is order-sensitive, TreeEqual is not.
  EXPECT_NE(Tree::parse(R"({"a":1,"b":2})"), Tree::parse(R"({"b":2,"a":1})"));
  EXPECT_EQ(Tree::parse(R"({"a":1,"b":2})"), Tree::parse(R"({"a":1,"b":2})"));
}

TEST(TreeObjectTest, ManyKeysReadBackInOrder) {
  std::string text = "{";
  for (int i = 0; i < 20000; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  Result<Tree> tree = ParseJson(text + "}");
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(tree->size(), 20000u);
  int expected = 0;
  for (const auto& [key, value] : tree->items()) {
    ASSERT_EQ(key, "k" + std::to_string(expected));
    ASSERT_EQ(value, expected);
    ++expected;
  }
  EXPECT_EQ(tree->at("k12345"), 12345);
}

TEST(PrintedTest, PrintsCompactJson) {
  Tree t = {{"name", "web"}, {"n", 1}};
  EXPECT_EQ(Sprintf("%#v / %v", Printed{t}, Printed{t}),
            R"({"name":"web","n":1} / {"name":"web","n":1})");
}

}  // namespace
}  // namespace kestro::encoding
