#include "common/encoding/tree.h"

#include <gtest/gtest.h>

#include <limits>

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

TEST(PrintedTest, PrintsCompactJson) {
  Tree t = {{"name", "web"}, {"n", 1}};
  EXPECT_EQ(Sprintf("%#v / %v", Printed{t}, Printed{t}),
            R"({"name":"web","n":1} / {"name":"web","n":1})");
}

}  // namespace
}  // namespace kestro::encoding
