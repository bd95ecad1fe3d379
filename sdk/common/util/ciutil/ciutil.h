// Recognising a continuous-integration service and reading its description of the current build.
//
// Each supported service has a detector: `IsCI` tells whether the process runs inside that
// service, `DetectVars` collects the build's identifiers, commit, branch and pull request from the
// service's environment variables. Detectors read the environment only when asked, through the
// lookup they were built with.
//
// `Detectors()` is the start-up entry point: it builds the table of the 22 detectors over the
// process environment on its first call (thread-safe) and returns the same table afterwards.
// `NewDetectors` builds a table over any lookup, for tests.
//
// Example:
//   for (const auto& [name, detector] : ciutil::Detectors()) {
//     if (detector->IsCI()) return detector->DetectVars();
//   }
#ifndef KESTRO_COMMON_UTIL_CIUTIL_CIUTIL_H_
#define KESTRO_COMMON_UTIL_CIUTIL_CIUTIL_H_

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestro_ciutil_export.h"

namespace kestro::util::ciutil {

// The name of a CI service, such as "GitHub Actions".
using SystemName = std::string;

// What a detector reports about the current build. An empty field means not known. (The `{}`
// initializers let designated initializers name only the fields they set.)
struct Vars {
  // The CI service.
  SystemName Name{};
  // The service's identifier of the build.
  std::string BuildID{};
  // The build's number, as the service counts builds.
  std::string BuildNumber{};
  // What started the build, in the service's words ("PullRequest", "webhook", ...).
  std::string BuildType{};
  // Where the build can be seen.
  std::string BuildURL{};
  // The commit being built.
  std::string SHA{};
  // The branch being built.
  std::string BranchName{};
  // The message of the commit being built.
  std::string CommitMessage{};
  // The number of the pull request being built.
  std::string PRNumber{};

  // Field by field.
  friend bool operator==(const Vars&, const Vars&) = default;
};

// Writes `v` as "{Name:<text> BuildID:<text> ...}", every field in order.
KESTRO_CIUTIL_EXPORT std::ostream& operator<<(std::ostream& os, const Vars& v);

// Recognises one CI service. Implementations are immutable and safe to use from any thread.
class Detector {
 public:
  virtual ~Detector() = default;

  // The service's description of the current build, read from the environment now.
  [[nodiscard]] virtual Vars DetectVars() const = 0;
  // Whether the process runs inside this service.
  [[nodiscard]] virtual bool IsCI() const = 0;
};

// Reads an environment variable: its text, or nothing when it is not set. Must be safe to call
// from any thread for as long as the detectors built over it live.
using LookupEnv = std::function<std::optional<std::string>(std::string_view name)>;

// A lookup of the process environment.
[[nodiscard]] KESTRO_CIUTIL_EXPORT LookupEnv ProcessEnvironment();

// A lookup of a fixed set of variables (name to text), for tests.
[[nodiscard]] KESTRO_CIUTIL_EXPORT LookupEnv
MapLookup(std::map<std::string, std::string, std::less<>> vars);

// The detectors by service name.
using DetectorTable = std::map<SystemName, std::unique_ptr<const Detector>>;

// Builds the 22 detectors over `lookup`. The name of the "Generic CI" detector is read from
// KESTRO_CI_SYSTEM here, once.
[[nodiscard]] KESTRO_CIUTIL_EXPORT DetectorTable NewDetectors(LookupEnv lookup);

// The process-wide table over the process environment, built on the first call.
[[nodiscard]] KESTRO_CIUTIL_EXPORT const DetectorTable& Detectors();

}  // namespace kestro::util::ciutil

#endif  // KESTRO_COMMON_UTIL_CIUTIL_CIUTIL_H_
