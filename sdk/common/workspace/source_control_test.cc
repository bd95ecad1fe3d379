/*
 * Checks what the expressions capture from remotes and which hashes they accept, reading groups by
 * name through a helper.
 */
#include "common/workspace/source_control.h"

#include <gtest/gtest.h>

#include <string>

namespace kestro::workspace {
namespace {

// Gives distinct markers for an unknown group and a failed match, so a failing expectation shows
// which one happened.
std::string Group(const RE2& re, std::string_view text, const std::string& group) {
  const auto& names = re.NamedCapturingGroups();
  auto it = names.find(group);
  if (it == names.end()) return "<no group>";
  // Slot 0 receives the whole match, hence one more than the number of groups.
  std::vector<re2::StringPiece> m(re.NumberOfCapturingGroups() + 1);
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, m.data(), static_cast<int>(m.size()))) {
    return "<no match>";
  }
  // A group that took no part in the match has null data and reads as empty.
  return std::string(m[it->second].data() ? m[it->second] : re2::StringPiece());
}

TEST(SourceControlTest, TakesRemotesApart) {
  const SourceControlRegexps& sc = SourceControl();
  EXPECT_EQ(Group(sc.cloudSSHRegexp, "git@example.com:owner/repo.git", "host_name"), "example.com");
  EXPECT_EQ(Group(sc.cloudSSHRegexp, "git@example.com:owner/repo.git", "owner_and_repo"),
            "owner/repo.git");
  EXPECT_EQ(Group(sc.cloudSSHRegexp, "git@example.com:repo.git", "host_name"), "<no match>");
  // The optional unnamed group takes "ssh.", so the host starts at "dev".
  EXPECT_EQ(Group(sc.azureSSHRegexp, "git@ssh.dev.azure.com:v3/org/project/repo", "host_name"),
            "dev.azure.com");
  // "v3/" is matched outside the named group.
  EXPECT_EQ(Group(sc.azureSSHRegexp, "git@ssh.dev.azure.com:v3/org/project/repo", "owner_and_repo"),
            "org/project/repo");
  EXPECT_EQ(Group(sc.legacyAzureHostRegexp, "my-org.visualstudio.com", "owner"), "my-org");
  EXPECT_EQ(Group(sc.legacyAzureHostRegexp, "my-org.visualstudio.com.evil", "owner"), "<no match>");
  EXPECT_TRUE(RE2::PartialMatch(std::string(40, 'a'), sc.commitHashRegexp));
  EXPECT_FALSE(RE2::PartialMatch(std::string(39, 'a'), sc.commitHashRegexp));
  // The length is right, but "g" is not a hexadecimal digit.
  EXPECT_FALSE(RE2::PartialMatch(std::string(40, 'g'), sc.commitHashRegexp));
}

}  // namespace
}  // namespace kestro::workspace
