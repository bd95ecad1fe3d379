#include "common/diag/colors/internal/graphemes.h"

#include <gtest/gtest.h>

#include <string>

namespace kestro::diag::colors::internal {
namespace {

struct ClusterCase {
  const char* name;
  std::string cluster;  // the expected first cluster; the test appends "x" after it
  int width;
};

TEST(NextClusterTest, SegmentsAndMeasures) {
  const ClusterCase cases[] = {
      {"ascii", "a", 1},
      {"cjk ideograph", "\u4e2d", 2},
      {"fullwidth letter", "\uff21", 2},
      {"combining acute", "e\u0301", 1},
      {"two combining marks", "a\u0301\u0323", 1},
      {"zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
      {"skin tone", "\U0001F44D\U0001F3FD", 2},
      {"flag", "\U0001F1EF\U0001F1F5", 2},
      {"emoji presentation selector", "\u2764\uFE0F", 2},
      {"hangul jamo syllable", "\u1100\u1161\u11A8", 2},
      {"crlf", "\r\n", 0},
      {"control", "\x1b", 0},
      {"invalid byte", "\xff", 1},
  };
  for (const ClusterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Cluster cluster = NextCluster(c.cluster + "x");
    EXPECT_EQ(cluster.length, c.cluster.size());
    EXPECT_EQ(cluster.width, c.width);
  }
}

TEST(NextClusterTest, EdgesOfTheInput) {
  EXPECT_EQ(NextCluster("").length, 0u);
  // Each byte of a truncated sequence is a cluster of its own, so a scan always advances.
  EXPECT_EQ(NextCluster("\xe4\xb8").length, 1u);
  EXPECT_EQ(NextCluster("\xe4\xb8").width, 1);
  // A mark after an invalid byte starts a new cluster (it has no base to join).
  EXPECT_EQ(NextCluster("\xff\u0301").length, 1u);
  // Regional indicators pair up: four of them are two flags.
  const std::string flags = "\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7";
  EXPECT_EQ(NextCluster(flags).length, 8u);
  EXPECT_EQ(NextCluster(std::string_view(flags).substr(8)).length, 8u);
}

}  // namespace
}  // namespace kestro::diag::colors::internal
