// Expressions that take source-control remotes and commit hashes apart.
//
// Example:
//   std::string host, repo;
//   if (RE2::FullMatch(remote, workspace::SourceControl().cloudSSHRegexp, &host, &repo)) ...
#ifndef KESTRO_COMMON_WORKSPACE_SOURCE_CONTROL_H_
#define KESTRO_COMMON_WORKSPACE_SOURCE_CONTROL_H_

#include <string_view>

#include "common/workspace/lazy_regexp.h"
#include "kestro_workspace_export.h"

namespace kestro::workspace {

// SSH remotes of the cloud hosts: "git@host.tld:owner/repo.git".
inline constexpr std::string_view kCloudSSHPattern =
    R"(git@(?P<host_name>[a-zA-Z.-]*\.[a-zA-Z]+):(?P<owner_and_repo>[^/]+/[^/]+\.git).?$)";
// SSH remotes of Azure DevOps: "git@ssh.dev.azure.com:v3/org/project/repo".
inline constexpr std::string_view kAzureSSHPattern =
    R"(git@([a-zA-Z]+\.)?(?P<host_name>([a-zA-Z]+\.)*[a-zA-Z]*\.[a-zA-Z]+):(v[0-9]{1}/)?(?P<owner_and_repo>.*))";
// Legacy Azure DevOps hosts: "<owner>.visualstudio.com" at the end of the text.
inline constexpr std::string_view kLegacyAzureHostPattern =
    R"((?P<owner>[a-zA-Z0-9-]*).visualstudio\.com$)";
// A full commit hash.
inline constexpr std::string_view kCommitHashPattern = R"(^[0-9a-fA-F]{40}$)";

// The expressions above, compiled once for the process (see SourceControl).
// Each expression is compiled on its first use.
struct SourceControlRegexps {
  // kCloudSSHPattern, compiled.
  LazyRE2 cloudSSHRegexp{kCloudSSHPattern};
  LazyRE2 azureSSHRegexp{kAzureSSHPattern};
  LazyRE2 legacyAzureHostRegexp{kLegacyAzureHostPattern};
  LazyRE2 commitHashRegexp{kCommitHashPattern};
};

// The process-wide expressions (start-up asks for them; each compiles when first matched).
[[nodiscard]] KESTRO_WORKSPACE_EXPORT const SourceControlRegexps& SourceControl();

}  // namespace kestro::workspace

#endif  // KESTRO_COMMON_WORKSPACE_SOURCE_CONTROL_H_
