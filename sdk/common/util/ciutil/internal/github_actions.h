// The GitHub Actions detector, which also reads the pull request from the run's event file.
#ifndef KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_GITHUB_ACTIONS_H_
#define KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_GITHUB_ACTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/util/ciutil/internal/base_ci.h"
#include "kestro_ciutil_export.h"

namespace kestro::util::ciutil::internal {

class KESTRO_CIUTIL_EXPORT GitHubActionsCI final : public baseCI {
 public:
  using baseCI::baseCI;
  // For a "pull_request" build, the number, head commit and head branch come from the event file
  // named by GITHUB_EVENT_PATH; when that is unset, unreadable or not the expected JSON, the
  // fields keep what the environment says.
  Vars DetectVars() const override;
};

// The part of a pull-request event that the detector reads. Absent (or null) members keep these
// zero values.
struct PullRequestEvent {
  std::string action;
  int64_t number = 0;
  std::string head_sha;
  std::string head_ref;
};

// Decodes an event document: a JSON object (or null) whose "action" is a string, "number" an
// integer in the 64-bit range and "pull_request" an object holding "head", an object with the
// strings "sha" and "ref". Members of other types, or text that is not JSON, give nothing.
[[nodiscard]] KESTRO_CIUTIL_EXPORT std::optional<PullRequestEvent> decodePullRequestEvent(
    std::string_view text);

}  // namespace kestro::util::ciutil::internal

#endif  // KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_GITHUB_ACTIONS_H_
