/*
 * Checks the legacy-search switch, the two plug-in expressions and the cache, including stores
 * from several threads at once.
 */
#include "common/workspace/plugins.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kestro::workspace {
namespace {

TEST(PluginsTest, LegacySearchNeedsANonEmptyValue) {
  EXPECT_FALSE(legacyPluginSearchEnabled(nullptr));
  EXPECT_FALSE(legacyPluginSearchEnabled(""));
  EXPECT_TRUE(legacyPluginSearchEnabled("1"));
  EXPECT_TRUE(legacyPluginSearchEnabled("false"));  // any non-empty value
}

TEST(PluginsTest, FileNameExpressions) {
  const PluginSettings& s = Plugins();
  std::string kind, name, version;
  EXPECT_TRUE(RE2::FullMatch("resource-aws-v6.1.0", s.pluginRegexp, &kind, &name, &version));
  EXPECT_EQ(kind, "resource");
  EXPECT_EQ(name, "aws");
  EXPECT_EQ(version, "6.1.0");
  // Kind cannot hold a hyphen and so ends at the first one; the name may hold them and runs up to
  // "-v".
  EXPECT_TRUE(RE2::FullMatch("language-my-lang2-v1", s.pluginRegexp, &kind, &name, &version));
  EXPECT_EQ(name, "my-lang2");
  EXPECT_FALSE(RE2::FullMatch("resource-aws-", s.pluginRegexp));
  EXPECT_FALSE(RE2::FullMatch("Resource-aws-v1", s.pluginRegexp));
  // The expression is anchored only at the end, hence PartialMatch.
  EXPECT_TRUE(RE2::PartialMatch("resource-aws-v1.tmp123", s.installingPluginRegexp));
  EXPECT_FALSE(RE2::PartialMatch("resource-aws-v1.tmp", s.installingPluginRegexp));
}

TEST(PluginCacheTest, StoresAcrossThreads) {
  PluginCache cache;
  EXPECT_FALSE(cache.Lookup("a"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&cache, i] {
      // Thread i writes keys i*100 to i*100+99, so the four threads fill 0 to 399 without overlap.
      for (int j = 0; j < 100; ++j) cache.Store(std::to_string(i * 100 + j), "p");
    });
  }
  // Joining first guarantees that key "399" (i=3, j=99) is stored before it is looked up.
  for (auto& t : threads) t.join();
  EXPECT_EQ(cache.Lookup("399"), "p");
  EXPECT_FALSE(pluginCache().Lookup("anything"));
}

}  // namespace
}  // namespace kestro::workspace
