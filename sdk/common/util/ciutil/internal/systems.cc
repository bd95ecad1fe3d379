/*
 * Fills a `Vars` with the build details of one CI service, reading that service's variables by
 * name through `get`. Each `DetectVars` starts from a fresh `Vars` and returns it, so the
 * detectors share no mutable state here. Fields that a method does not assign keep the value
 * `Vars` gives them. Where one field is derived from another, such as the build URL on Bitbucket
 * or the branch on Azure, the source field has to be filled first.
 */
#include "common/util/ciutil/internal/systems.h"

#include "common/util/sprintf.h"

namespace kestro::util::ciutil::internal {

Vars BitbucketPipelinesCI::DetectVars() const {
  Vars v{.Name = Name};
  v.BuildID = get("BITBUCKET_BUILD_NUMBER");
  // The link is built only when the origin is known; otherwise `BuildURL` is left as it was.
  // Origin O and build 12 give O/addon/pipelines/home#!/results/12.
  if (const std::string origin = get("BITBUCKET_GIT_HTTP_ORIGIN"); !origin.empty()) {
    v.BuildURL = Sprintf("%v/addon/pipelines/home#!/results/%v", origin, v.BuildID);
  }
  v.SHA = get("BITBUCKET_COMMIT");
  v.BranchName = get("BITBUCKET_BRANCH");
  v.PRNumber = get("BITBUCKET_PR_ID");
  return v;
}

Vars AzurePipelinesCI::DetectVars() const {
  Vars v{.Name = "Azure Pipelines"};
  v.BuildID = get("BUILD_BUILDID");
  v.BuildType = get("BUILD_REASON");
  v.SHA = get("BUILD_SOURCEVERSION");
  v.CommitMessage = get("BUILD_SOURCEVERSIONMESSAGE");
  // The format below adds its own slash, so one trailing slash is dropped: collection C/ with
  // project web and build 7 gives C/web/_build/results?buildId=7. `ends_with` is false for an
  // empty string, so `pop_back` never runs on one.
  std::string collection = get("SYSTEM_TEAMFOUNDATIONCOLLECTIONURI");
  if (collection.ends_with('/')) collection.pop_back();
  v.BuildURL =
      Sprintf("%v/%v/_build/results?buildId=%v", collection, get("SYSTEM_TEAMPROJECT"), v.BuildID);
  // Pull requests from GitHub repositories carry their number; others only an internal ID.
  v.PRNumber = get("BUILD_REPOSITORY_PROVIDER") == "GitHub"
                   ? get("SYSTEM_PULLREQUEST_PULLREQUESTNUMBER")
                   : get("SYSTEM_PULLREQUEST_PULLREQUESTID");
  // A non-empty `PRNumber` marks a pull request build, so this must come after its assignment.
  // Such a build reports the pull request's source branch.
  v.BranchName =
      !v.PRNumber.empty() ? get("SYSTEM_PULLREQUEST_SOURCEBRANCH") : get("BUILD_SOURCEBRANCHNAME");
  return v;
}

Vars BuildkiteCI::DetectVars() const {
  Vars v{.Name = "Buildkite"};
  v.BranchName = get("BUILDKITE_BRANCH");
  v.BuildID = get("BUILDKITE_BUILD_ID");
  v.BuildNumber = get("BUILDKITE_BUILD_NUMBER");
  v.BuildURL = get("BUILDKITE_BUILD_URL");
  v.CommitMessage = get("BUILDKITE_MESSAGE");
  // The variable holds the pull request's number, or "false" for builds of no pull request.
  if (const std::string pr = get("BUILDKITE_PULL_REQUEST"); pr == "false") {
    // `PRNumber` stays unassigned here, so the text "false" is not passed on as a number.
    v.BuildType = get("BUILDKITE_SOURCE");
  } else {
    v.PRNumber = pr;
    v.BuildType = "PullRequest";
  }
  v.SHA = get("BUILDKITE_COMMIT");
  return v;
}

Vars CircleCI::DetectVars() const {
  Vars v{.Name = Name};
  // The build number serves as the ID; `BuildNumber` itself is not filled for this service.
  v.BuildID = get("CIRCLE_BUILD_NUM");
  v.BuildURL = get("CIRCLE_BUILD_URL");
  v.SHA = get("CIRCLE_SHA1");
  v.BranchName = get("CIRCLE_BRANCH");
  return v;
}

Vars CodefreshCI::DetectVars() const {
  Vars v{.Name = Name};
  v.BuildID = get("CF_BUILD_ID");
  v.BuildURL = get("CF_BUILD_URL");
  v.SHA = get("CF_REVISION");
  v.BranchName = get("CF_BRANCH");
  v.CommitMessage = get("CF_COMMIT_MESSAGE");
  v.PRNumber = get("CF_PULL_REQUEST_NUMBER");
  // The type is derived, not read: pull request number 42 gives "PullRequest", an empty one gives
  // "Push".
  v.BuildType = !v.PRNumber.empty() ? "PullRequest" : "Push";
  return v;
}

Vars GenericCI::DetectVars() const {
  Vars v;
  // The name is read from a variable too, so the environment decides what the service is called.
  v.Name = get("KESTRO_CI_SYSTEM");
  v.BranchName = get("KESTRO_CI_BRANCH_NAME");
  v.BuildID = get("KESTRO_CI_BUILD_ID");
  v.BuildNumber = get("KESTRO_CI_BUILD_NUMBER");
  v.BuildType = get("KESTRO_CI_BUILD_TYPE");
  v.BuildURL = get("KESTRO_CI_BUILD_URL");
  // This name and that of the pull request number have no CI_ part, unlike the others here.
  v.CommitMessage = get("KESTRO_COMMIT_MESSAGE");
  v.PRNumber = get("KESTRO_PR_NUMBER");
  v.SHA = get("KESTRO_CI_PULL_REQUEST_SHA");
  return v;
}

Vars GitLabCI::DetectVars() const {
  Vars v{.Name = Name};
  v.BuildID = get("CI_PIPELINE_ID");
  v.BuildNumber = get("CI_PIPELINE_IID");
  v.BuildType = get("CI_PIPELINE_SOURCE");
  v.BuildURL = get("CI_JOB_URL");
  v.SHA = get("CI_COMMIT_SHA");
  v.BranchName = get("CI_COMMIT_REF_NAME");
  v.CommitMessage = get("CI_COMMIT_MESSAGE");
  v.PRNumber = get("CI_MERGE_REQUEST_IID");
  return v;
}

Vars JenkinsCI::DetectVars() const {
  Vars v{.Name = "Jenkins"};
  v.BuildID = get("BUILD_NUMBER");
  // BUILD_NUMBER takes precedence; BUILD_ID is only the fallback when it is empty.
  if (v.BuildID.empty()) v.BuildID = get("BUILD_ID");
  v.BuildURL = get("BUILD_URL");
  v.SHA = get("GIT_COMMIT");
  v.BranchName = get("GIT_BRANCH");
  return v;
}

Vars TravisCI::DetectVars() const {
  Vars v{.Name = "Travis CI"};
  v.BuildID = get("TRAVIS_JOB_ID");
  v.BuildNumber = get("TRAVIS_JOB_NUMBER");
  v.BuildType = get("TRAVIS_EVENT_TYPE");
  v.BuildURL = get("TRAVIS_BUILD_WEB_URL");
  v.SHA = get("TRAVIS_PULL_REQUEST_SHA");
  v.BranchName = get("TRAVIS_BRANCH");
  v.CommitMessage = get("TRAVIS_COMMIT_MESSAGE");
  // The variable holds the pull request's number, or "false" for builds of no pull request.
  if (const std::string pr = get("TRAVIS_PULL_REQUEST"); pr != "false") v.PRNumber = pr;
  return v;
}

}  // namespace kestro::util::ciutil::internal
