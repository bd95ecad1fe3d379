/*
 * Checks the parser on good and bad settings, then the wrapped start-up error and the process-wide
 * list. The first two groups pass text straight to the parser, so they do not depend on how the
 * program was built; only the last reads the built-in setting.
 */
#include "common/workspace/plugin_download_overrides.h"

#include <gtest/gtest.h>

namespace kestro::workspace {
namespace {

TEST(PluginDownloadOverridesTest, ParsesWellFormedSettings) {
  Result<std::vector<pluginDownloadURLOverride>> none = parsePluginDownloadURLOverrides("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  Result<std::vector<pluginDownloadURLOverride>> one =
      parsePluginDownloadURLOverrides("^aws$=https://example.com/aws");
  ASSERT_TRUE(one.ok()) << one.error().Message();
  ASSERT_EQ(one->size(), 1u);
  // PartialMatch is unanchored, so it is the expression's own ^ and $ that keep "awsx" out.
  EXPECT_TRUE(RE2::PartialMatch("aws", *(*one)[0].reg));
  EXPECT_FALSE(RE2::PartialMatch("awsx", *(*one)[0].reg));
  EXPECT_EQ((*one)[0].url, "https://example.com/aws");

  // The first address holds a second "=", which must survive because an item splits at its first
  // one only.
  Result<std::vector<pluginDownloadURLOverride>> two =
      parsePluginDownloadURLOverrides("a.*=https://x/a?k=v,b=file:///b");
  ASSERT_TRUE(two.ok()) << two.error().Message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].url, "https://x/a?k=v");
  EXPECT_EQ((*two)[1].reg->pattern(), "b");
}

TEST(PluginDownloadOverridesTest, RefusesMalformedSettings) {
  // One bad item fails the whole setting, even after a good one as in "a=b,c", and the message
  // quotes the full text.
  for (std::string_view bad : {"a=b,c", "=b", "a=", "a=b,", ",a=b", "a"}) {
    Result<std::vector<pluginDownloadURLOverride>> r = parsePluginDownloadURLOverrides(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(),
              Sprintf("expected format to be \"regexp1=URL1,regexp2=URL2\"; got %q", bad));
  }
  // The item is well formed, so the failure comes from compiling "(a" and carries RE2's own
  // message.
  Result<std::vector<pluginDownloadURLOverride>> regex = parsePluginDownloadURLOverrides("(a=b");
  ASSERT_FALSE(regex.ok());
  EXPECT_EQ(regex.error().Message(), "missing ): (a");
}

TEST(PluginDownloadOverridesTest, StartUpWrapsTheFailure) {
  Result<std::vector<pluginDownloadURLOverride>> r = loadPluginDownloadURLOverrides("a=b,c");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "error parsing `pluginDownloadURLOverrides`: expected format to be "
            "\"regexp1=URL1,regexp2=URL2\"; got \"a=b,c\"");
  // This program is built with an empty setting.
  EXPECT_EQ(kPluginDownloadURLOverridesSetting, "");
  // An empty setting is a success with no overrides, so the accessor's contract holds.
  EXPECT_TRUE(PluginDownloadURLOverrides().empty());
}

}  // namespace
}  // namespace kestro::workspace
