#include "common/workspace/lazy_regexp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestro::workspace {
namespace {

// The first use races between threads: each must see the one compiled expression.
TEST(LazyRE2Test, FirstUseFromManyThreadsCompilesOnce) {
  const LazyRE2 hash{R"(^[0-9a-f]{4}$)"};
  std::atomic<int> matched{0};
  std::vector<const RE2*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      seen[i] = &hash.get();
      if (RE2::FullMatch("beef", hash) && !RE2::FullMatch("beefy", hash)) ++matched;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(matched.load(), 8);
  for (const RE2* re : seen) EXPECT_EQ(re, seen[0]);
}

TEST(LazyRE2DeathTest, APatternThatDoesNotCompileFailsAtFirstUse) {
  const LazyRE2 broken{"(unclosed"};  // building it alone is fine
  EXPECT_DEATH((void)broken.get(), "does not compile");
}

}  // namespace
}  // namespace kestro::workspace
