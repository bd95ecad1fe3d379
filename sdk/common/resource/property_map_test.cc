/*
 * Pins the behaviour of PropertyMap with small literal maps: the order of StableKeys, the prefix
 * rule for internal keys, the queries that look into values, the sharing done by Copy and the
 * conversion to a plain map. The tests share no state, so they can run in any order.
 */
#include "common/resource/property_map.h"

#include <gtest/gtest.h>

namespace kestro::resource {
namespace {

// 'B' is 0x42, '_' is 0x5f, 'a' is 0x61 and 0xc3 compares as an unsigned byte, so the empty key
// comes first and the non-ASCII key last.
TEST(PropertyMapTest, StableKeysAreInByteOrder) {
  PropertyMap m{{"b", {}}, {"B", {}}, {"a", {}}, {"__x", {}}, {"\xc3\xa9", {}}, {"", {}}};
  EXPECT_EQ(m.StableKeys(), (std::vector<PropertyKey>{"", "B", "__x", "a", "b", "\xc3\xa9"}));
  EXPECT_TRUE(PropertyMap().StableKeys().empty());
}

TEST(PropertyMapTest, InternalKeysBeginWithTwoUnderscores) {
  EXPECT_TRUE(IsInternalPropertyKey("__self__"));
  EXPECT_TRUE(IsInternalPropertyKey("__"));
  EXPECT_FALSE(IsInternalPropertyKey("_x"));
  EXPECT_FALSE(IsInternalPropertyKey("x__"));
  EXPECT_FALSE(IsInternalPropertyKey(""));
}

TEST(PropertyMapTest, Queries) {
  PropertyMap m{
      {"null", PropertyValue()},
      {"unknown output",
       NewOutputProperty(Output{.Element = NewStringProperty("x"), .Known = false})},
      {"computed", MakeComputed(NewStringProperty(""))},
      {"plain", NewNumberProperty(1)},
  };
  EXPECT_FALSE(m.HasValue("null"));
  EXPECT_FALSE(m.HasValue("unknown output"));
  EXPECT_FALSE(m.HasValue("absent"));
  EXPECT_TRUE(m.HasValue("computed"));
  EXPECT_TRUE(m.HasValue("plain"));
  EXPECT_TRUE(m.ContainsUnknowns());
  EXPECT_FALSE(m.ContainsSecrets());
  m["s"] = MakeSecret(NewBoolProperty(true));
  EXPECT_TRUE(m.ContainsSecrets());
  // The outer parentheses keep the comma inside the braces from splitting the macro's argument.
  EXPECT_FALSE((PropertyMap{{"plain", NewNumberProperty(1)}}.ContainsUnknowns()));
}

TEST(PropertyMapTest, CopyIsShallow) {
  PropertyMap m{{"list", NewArrayProperty({NewNumberProperty(1)})}};
  PropertyMap c = m.Copy();
  c["added"] = NewBoolProperty(true);
  EXPECT_FALSE(m.contains("added"));
  // Equal addresses show that both maps hold one array, although the key added to the copy stayed
  // there.
  EXPECT_EQ(&m.at("list").ArrayValue(), &c.at("list").ArrayValue());
}

TEST(PropertyMapTest, MappableUsesTheKeyHookInStableKeyOrder) {
  // Two keys that the hook sends to the same key: the later one in StableKeys order wins.
  PropertyMap m{{"a", NewNumberProperty(1)}, {"b", NewNumberProperty(2)}};
  KeyReplacer to_x = [](const std::string&) -> std::optional<std::string> { return "x"; };
  std::map<std::string, Any> plain = m.MapRepl(to_x, nullptr);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(*plain.at("x").value().As<double>(), 2.0);
  EXPECT_EQ(m.Mappable().size(), 2u);
}

}  // namespace
}  // namespace kestro::resource
