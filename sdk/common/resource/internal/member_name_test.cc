/*
 * Checks path cleaning and the refusal of member names that escape, as tables of inputs with the
 * result expected for each.
 */
#include "common/resource/internal/member_name.h"

#include <gtest/gtest.h>

namespace kestro::resource::internal {
namespace {

TEST(CleanPathTest, IsLexical) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},       {".", "."},          {"a//b/./c/", "a/b/c"}, {"./a", "a"},
      {"a/../b", "b"}, {"a/../..", ".."},   {"../../a", "../../a"}, {"/../a", "/a"},
      {"/", "/"},      {"a/b/../../", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
  EXPECT_EQ(JoinPath("sub", "x"), "sub/x");
  EXPECT_EQ(JoinPath("sub/", "./x/"), "sub/x");
}

TEST(CleanMemberNameTest, KeepsMembersInsideTheArchive) {
  // "..a" is here because only a whole ".." element climbs, not a name that begins with two dots.
  const std::pair<const char*, const char*> good[] = {
      {"a/./b", "a/b"}, {"a\\b", "a/b"}, {"a/../b", "b"}, {"dir/", "dir"}, {"..a", "..a"}};
  for (const auto& [in, out] : good) {
    Result<std::string> name = CleanMemberName(in);
    ASSERT_TRUE(name.ok()) << in;
    EXPECT_EQ(*name, out);
  }
  // The backslash forms must fail like their slash twins, and "a/.." fails because it cleans to
  // ".".
  for (const char* bad : {"/etc/passwd", "\\etc\\passwd", "..", "../x", "a/../../x", "a\\..\\..\\x",
                          ".", "", "a/.."}) {
    EXPECT_FALSE(CleanMemberName(bad).ok()) << bad;
  }
  // The explicit length keeps the NUL and the "b" in the view; a plain C string would end after
  // "a".
  EXPECT_FALSE(CleanMemberName(std::string_view("a\0b", 3)).ok());
  EXPECT_EQ(CleanMemberName("../x").error().Message(),
            "invalid archive member name \"../x\": it leads outside the archive");
}

}  // namespace
}  // namespace kestro::resource::internal
