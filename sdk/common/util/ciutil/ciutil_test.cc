/*
 * Checks the detector table over made-up environments, and the process-wide table over the real
 * one. Two lists drive most tests: one pairs detectors with the variables that reveal them, the
 * other names those that report nothing but their name. Together they must cover the whole table,
 * so a new detector has to be entered in at least one of them. The last test edits the process
 * environment, and so saves the variable first and puts it back at the end.
 */
#include "common/util/ciutil/ciutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/util/ciutil/internal/base_ci.h"

namespace kestro::util::ciutil {

namespace {

// Every detector by the variables that detect it.
const std::vector<std::pair<SystemName, std::vector<std::string>>> kDetectedBy = {
    {"AppVeyor", {"APPVEYOR"}},
    {"AWS CodeBuild", {"CODEBUILD_BUILD_ARN"}},
    {"Atlassian Bamboo", {"bamboo_planKey"}},
    {"Atlassian Bitbucket Pipelines", {"BITBUCKET_COMMIT"}},
    {"Azure Pipelines", {"TF_BUILD"}},
    {"Buildkite", {"BUILDKITE"}},
    {"CircleCI", {"CIRCLECI"}},
    {"Codefresh", {"CF_BUILD_URL"}},
    {"Drone", {"DRONE"}},
    {"Generic CI", {"KESTRO_CI_SYSTEM"}},
    {"GitHub Actions", {"GITHUB_ACTIONS"}},
    {"GitLab CI/CD", {"GITLAB_CI"}},
    {"GoCD", {"GO_PIPELINE_LABEL"}},
    {"Hudson", {"HUDSON_URL"}},
    {"Jenkins", {"JENKINS_URL"}},
    {"Magnum CI", {"MAGNUM"}},
    {"Semaphore", {"SEMAPHORE"}},
    {"Spacelift",
     {"SPACELIFT_MAX_REQUESTS_BURST", "TF_VAR_spacelift_run_trigger",
      "SPACELIFT_STORE_HOOKS_ENV_VARS", "TF_VAR_spacelift_commit_branch",
      "SPACELIFT_WORKER_TRACING_ENABLED"}},
    {"TaskCluster", {"TASK_ID", "RUN_ID"}},
    {"TeamCity", {"TEAMCITY_VERSION"}},
    {"Travis CI", {"TRAVIS"}},
};

// Detectors whose DetectVars fills in the name alone. Codeship appears here but not in
// kDetectedBy, because it needs one exact value and would fail the test that sets each variable to
// "x".
const std::vector<SystemName> kPlain = {
    "AppVeyor", "AWS CodeBuild", "Atlassian Bamboo", "Codeship",  "Drone",       "GoCD",
    "Hudson",   "Magnum CI",     "Semaphore",        "Spacelift", "TaskCluster", "TeamCity",
};

// The detectors that report true over `vars`.
std::vector<SystemName> Detecting(std::map<std::string, std::string, std::less<>> vars) {
  const DetectorTable table = NewDetectors(MapLookup(std::move(vars)));
  std::vector<SystemName> out;
  // The table is a map, so names come out in key order and results can be compared without
  // sorting.
  for (const auto& [name, detector] : table) {
    if (detector->IsCI()) out.push_back(name);
  }
  return out;
}

TEST(DetectorsTest, EachDetectorIsDetectedByItsOwnVariablesOnly) {
  EXPECT_EQ(Detecting({}), std::vector<SystemName>{});
  for (const auto& [name, vars] : kDetectedBy) {
    for (const std::string& var : vars) {
      SCOPED_TRACE(name + " by " + var);
      // With one variable set at a time, this shows both that it is enough by itself and that no
      // other detector reacts to it.
      EXPECT_EQ(Detecting({{var, "x"}}), std::vector<SystemName>{name});
      // Set but empty does not count.
      EXPECT_EQ(Detecting({{var, ""}}), std::vector<SystemName>{});
    }
  }
}

TEST(DetectorsTest, CodeshipNeedsTheExactName) {
  EXPECT_EQ(Detecting({{"CI_NAME", "codeship"}}), std::vector<SystemName>{"Codeship"});
  // The comparison is case-sensitive, so a capital letter is enough to miss.
  EXPECT_EQ(Detecting({{"CI_NAME", "Codeship"}}), std::vector<SystemName>{});
  EXPECT_EQ(Detecting({{"CI_NAME", ""}}), std::vector<SystemName>{});
}

TEST(DetectorsTest, TableHoldsTheTwentyTwoServices) {
  const DetectorTable table = NewDetectors(MapLookup({}));
  std::vector<SystemName> want = kPlain;
  for (const auto& [name, vars] : kDetectedBy) want.push_back(name);
  std::sort(want.begin(), want.end());
  // unique drops only neighbouring duplicates, hence the sort before it. The 12 plain names and 21
  // detected ones make 33, and the 11 found in both lists leave 22.
  want.erase(std::unique(want.begin(), want.end()), want.end());
  std::vector<SystemName> keys;
  for (const auto& [name, detector] : table) keys.push_back(name);
  EXPECT_EQ(keys, want);
  EXPECT_EQ(keys.size(), 22u);
}

TEST(DetectorsTest, PlainDetectorsReportOnlyTheirName) {
  // Variables that some detector with rules of its own would read.
  const DetectorTable table = NewDetectors(MapLookup(
      {{"BUILD_NUMBER", "1"}, {"GIT_COMMIT", "abc"}, {"CI_COMMIT_SHA", "def"}, {"TRAVIS", "1"}}));
  for (const SystemName& name : kPlain) {
    SCOPED_TRACE(name);
    // None of these services is detected in this environment: DetectVars does not depend on IsCI
    // being true.
    EXPECT_EQ(table.at(name)->DetectVars(), Vars{.Name = name});
  }
}

TEST(DetectorsTest, GenericDetectorIsNamedAtConstructionButReportsWhenAsked) {
  // The map is shared with the lookup so that the test can change variables after the table is
  // built; MapLookup would hold a fixed copy.
  auto vars = std::make_shared<std::map<std::string, std::string>>();
  (*vars)["KESTRO_CI_SYSTEM"] = "Homegrown";
  const DetectorTable table = NewDetectors([vars](std::string_view name) {
    auto it = vars->find(std::string(name));
    return it == vars->end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  const Detector& generic = *table.at("Generic CI");
  // Name belongs to baseCI, not to the Detector interface, hence the cast. The reference form
  // throws if the type does not match, so a wrong type cannot pass unnoticed.
  EXPECT_EQ(dynamic_cast<const internal::baseCI&>(generic).Name, "Homegrown");

  (*vars)["KESTRO_CI_SYSTEM"] = "Renamed";
  (*vars)["KESTRO_CI_BUILD_ID"] = "17";
  EXPECT_EQ(dynamic_cast<const internal::baseCI&>(generic).Name, "Homegrown");
  // The reported name is read from the variable at the time of the call, so it differs here from
  // the detector's own fixed Name.
  EXPECT_EQ(generic.DetectVars(), (Vars{.Name = "Renamed", .BuildID = "17"}));

  const DetectorTable unnamed = NewDetectors(MapLookup({}));
  // An unset variable gives an empty name, but the detector is still entered under its "Generic
  // CI" key.
  EXPECT_EQ(dynamic_cast<const internal::baseCI&>(*unnamed.at("Generic CI")).Name, "");
}

TEST(DetectorsTest, ProcessTableIsBuiltOnceAndReadsTheEnvironmentWhenAsked) {
  constexpr const char* kVar = "TEAMCITY_VERSION";
  const char* saved = std::getenv(kVar);
  // Copies the text, because the pointer from getenv may stop being valid once the variable is
  // changed.
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  // Clears a value the test may have inherited, for example when it runs under that very service.
  ASSERT_EQ(::unsetenv(kVar), 0);

  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<const DetectorTable*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &Detectors(); });
  }
  // Joining comes before the setenv calls below, as changing the environment while other threads
  // read it is a data race.
  for (std::thread& t : threads) t.join();
  for (const DetectorTable* t : seen) EXPECT_EQ(t, &Detectors());

  const Detector& teamcity = *Detectors().at("TeamCity");
  EXPECT_FALSE(teamcity.IsCI());
  ASSERT_EQ(::setenv(kVar, "2023.1", 1), 0);
  EXPECT_TRUE(teamcity.IsCI());

  // Tells a variable that was unset from one that was set to empty text, so either state is
  // restored exactly.
  if (restore) {
    ASSERT_EQ(::setenv(kVar, restore->c_str(), 1), 0);
  } else {
    ASSERT_EQ(::unsetenv(kVar), 0);
  }
}

}  // namespace
}  // namespace kestro::util::ciutil
