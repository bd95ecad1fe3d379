/*
 * Builds the table from service name to detector and supplies the lookups through which detectors
 * read variables. NewDetectors hands one lookup to a builder, which passes it to each detector it
 * enters, so a whole table reads from a single source. Detectors() is the same construction over
 * the process environment, kept for the life of the process.
 */
#include "common/util/ciutil/ciutil.h"

#include <map>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "common/env/store.h"
#include "common/util/ciutil/internal/base_ci.h"
#include "common/util/ciutil/internal/github_actions.h"
#include "common/util/ciutil/internal/systems.h"

namespace kestro::util::ciutil {

using internal::baseCI;

// Empty fields keep their label, so a value with only the name "Drone" starts "{Name:Drone
// BuildID: BuildNumber:".
std::ostream& operator<<(std::ostream& os, const Vars& v) {
  return os << "{Name:" << v.Name << " BuildID:" << v.BuildID << " BuildNumber:" << v.BuildNumber
            << " BuildType:" << v.BuildType << " BuildURL:" << v.BuildURL << " SHA:" << v.SHA
            << " BranchName:" << v.BranchName << " CommitMessage:" << v.CommitMessage
            << " PRNumber:" << v.PRNumber << "}";
}

LookupEnv ProcessEnvironment() {
  // The variable is read when a detector calls the lookup, not when the lookup is made, so later
  // changes to the environment are seen.
  return [](std::string_view name) { return env::Global().Raw(name); };
}

LookupEnv MapLookup(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    // The map's transparent comparator lets find take the string_view without building a string
    // first.
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

namespace {

// Fills a table with detectors that share one lookup.
class TableBuilder {
 public:
  explicit TableBuilder(LookupEnv lookup) : lookup_(std::move(lookup)) {}

  // Enters the detector D called `name`, stored under its name.
  template <class D = baseCI>
  void Add(const SystemName& name, std::vector<std::string> vars,
           std::map<std::string, std::string> values = {}) {
    AddAs<D>(name, name, std::move(vars), std::move(values));
  }

  // Enters the detector D called `name`, stored under `key`.
  template <class D>
  void AddAs(SystemName key, SystemName name, std::vector<std::string> vars,
             std::map<std::string, std::string> values = {}) {
    // The lookup is copied, not moved, because later entries need it too. emplace keeps the first
    // entry for a key, so a second detector under the same key would be dropped without notice.
    table_.emplace(std::move(key), std::make_unique<const D>(std::move(name), std::move(vars),
                                                             std::move(values), lookup_));
  }

  const LookupEnv& lookup() const { return lookup_; }
  // Callable only on an expiring builder, since it moves the table out and leaves nothing useful
  // behind.
  DetectorTable Take() && { return std::move(table_); }

 private:
  LookupEnv lookup_;
  DetectorTable table_;
};

}  // namespace

DetectorTable NewDetectors(LookupEnv lookup) {
  namespace ci = internal;
  // The parameter is moved from here, so any later read in this function has to go through
  // b.lookup().
  TableBuilder b(std::move(lookup));
  b.Add("AppVeyor", {"APPVEYOR"});
  b.Add("AWS CodeBuild", {"CODEBUILD_BUILD_ARN"});
  b.Add("Atlassian Bamboo", {"bamboo_planKey"});
  b.Add<ci::BitbucketPipelinesCI>("Atlassian Bitbucket Pipelines", {"BITBUCKET_COMMIT"});
  b.Add<ci::AzurePipelinesCI>("Azure Pipelines", {"TF_BUILD"});
  b.Add<ci::BuildkiteCI>("Buildkite", {"BUILDKITE"});
  b.Add<ci::CircleCI>("CircleCI", {"CIRCLECI"});
  b.Add<ci::CodefreshCI>("Codefresh", {"CF_BUILD_URL"});
  // CI_NAME is matched by its value: "codeship" counts, while any other text does not.
  b.Add("Codeship", {}, {{"CI_NAME", "codeship"}});
  b.Add("Drone", {"DRONE"});
  // Any other service can describe itself through KESTRO_CI_SYSTEM and its companions; the
  // detector is named after it as it was when the table was built.
  b.AddAs<ci::GenericCI>("Generic CI", b.lookup()("KESTRO_CI_SYSTEM").value_or(""),
                         {"KESTRO_CI_SYSTEM"});
  b.Add<ci::GitHubActionsCI>("GitHub Actions", {"GITHUB_ACTIONS"});
  b.Add<ci::GitLabCI>("GitLab CI/CD", {"GITLAB_CI"});
  b.Add("GoCD", {"GO_PIPELINE_LABEL"});
  b.Add("Hudson", {"HUDSON_URL"});
  b.Add<ci::JenkinsCI>("Jenkins", {"JENKINS_URL"});
  b.Add("Magnum CI", {"MAGNUM"});
  b.Add("Semaphore", {"SEMAPHORE"});
  // Any one of these five variables is enough on its own; they are not required together.
  b.Add("Spacelift", {"SPACELIFT_MAX_REQUESTS_BURST", "TF_VAR_spacelift_run_trigger",
                      "SPACELIFT_STORE_HOOKS_ENV_VARS", "TF_VAR_spacelift_commit_branch",
                      "SPACELIFT_WORKER_TRACING_ENABLED"});
  b.Add("TaskCluster", {"TASK_ID", "RUN_ID"});
  b.Add("TeamCity", {"TEAMCITY_VERSION"});
  b.Add<ci::TravisCI>("Travis CI", {"TRAVIS"});
  return std::move(b).Take();
}

// Threads that race on the first call wait for a single initialization and get the same address.
// That call also fixes the generic detector's name, while IsCI and DetectVars keep reading current
// values.
const DetectorTable& Detectors() {
  // Built on first use and never destroyed, so it stays valid for every later reader.
  static const DetectorTable* const table = new DetectorTable(NewDetectors(ProcessEnvironment()));
  return *table;
}

}  // namespace kestro::util::ciutil
