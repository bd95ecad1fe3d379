/*
 * Runs the detector end to end over a made-up environment and event files written to a temporary
 * directory, then tests the decoder directly. The fixture's environment describes a pull request
 * build, and its expected result is what that environment alone yields. Each test changes only the
 * fields that the event file or a changed variable should affect. The commit and branch in the
 * environment differ from those in the files, so the source of each value is visible in the
 * result.
 */
#include "common/util/ciutil/internal/github_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/util/ciutil/ciutil.h"

namespace kestro::util::ciutil::internal {
namespace {

namespace fs = std::filesystem;

class GitHubActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep directories apart when tests run in parallel processes.
    dir_ = fs::path(::testing::TempDir()) /
           ("github_actions_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `text` to a file in the test's directory and returns its path.
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned. Opening also truncates, so a test can reuse one name for
    // several documents.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // The environment of a pull request build whose event file is `event_path`.
  static std::map<std::string, std::string, std::less<>> PullRequestBuild(std::string event_path) {
    std::map<std::string, std::string, std::less<>> vars = {
        {"GITHUB_ACTIONS", "true"},          {"GITHUB_RUN_ID", "1234"},
        {"GITHUB_RUN_NUMBER", "56"},         {"GITHUB_EVENT_NAME", "pull_request"},
        {"GITHUB_REF", "refs/pull/7/merge"}, {"GITHUB_REPOSITORY", "owner/repo"},
        {"GITHUB_SHA", "merge-sha"},
    };
    // An empty argument leaves the variable unset, which stands for a build without an event file.
    if (!event_path.empty()) vars["GITHUB_EVENT_PATH"] = std::move(event_path);
    return vars;
  }

  static Vars Detect(std::map<std::string, std::string, std::less<>> vars) {
    // The temporary table lives until the end of the full expression, so the detector is still
    // alive while DetectVars runs.
    return NewDetectors(MapLookup(std::move(vars))).at("GitHub Actions")->DetectVars();
  }

  // What a pull request build reports when its event file is not used.
  static Vars FromEnvironment() {
    // PRNumber is left empty, since only the event file can supply it.
    return {.Name = "GitHub Actions",
            .BuildID = "1234",
            .BuildNumber = "56",
            .BuildType = "pull_request",
            .BuildURL = "https://github.com/owner/repo/actions/runs/1234",
            .SHA = "merge-sha",
            .BranchName = "refs/pull/7/merge"};
  }

  fs::path dir_;
};

TEST_F(GitHubActionsTest, PushBuildReadsTheEnvironmentOnly) {
  // The file is valid on purpose: if a push build read it, PRNumber would become "3" and the
  // comparison would fail.
  auto vars = PullRequestBuild(Write("event.json", R"({"number": 3})"));
  vars["GITHUB_EVENT_NAME"] = "push";
  Vars want = FromEnvironment();
  want.BuildType = "push";
  EXPECT_EQ(Detect(vars), want);

  // The build's page needs both the repository and the run ID.
  vars.erase("GITHUB_REPOSITORY");
  want.BuildURL = "";
  EXPECT_EQ(Detect(vars), want);
  vars["GITHUB_REPOSITORY"] = "owner/repo";
  // Set but empty has the same effect as a missing run ID: no page address is built.
  vars["GITHUB_RUN_ID"] = "";
  want.BuildID = "";
  EXPECT_EQ(Detect(vars), want);
}

TEST_F(GitHubActionsTest, PullRequestTakesNumberAndHeadFromTheEventFile) {
  // The label, id and repository members are not read, which shows that extra content does no
  // harm.
  const std::string path = Write("event.json", R"({
    "action": "synchronize",
    "number": 7,
    "pull_request": {"head": {"sha": "head-sha", "ref": "feature", "label": "x"}, "id": 1},
    "repository": {"full_name": "owner/repo"}
  })");
  Vars want = FromEnvironment();
  want.PRNumber = "7";
  want.SHA = "head-sha";
  want.BranchName = "feature";
  EXPECT_EQ(Detect(PullRequestBuild(path)), want);
}

TEST_F(GitHubActionsTest, UnusableEventFileKeepsTheEnvironment) {
  // A document is rejected as a whole, so a valid number 7 beside a bad member is not reported
  // either. 7.0 and 7e0 parse as floating point and are refused although their value is whole.
  // 9223372036854775808 is one more than the largest int64_t.
  const std::vector<std::pair<std::string, std::string>> bad_documents = {
      {"empty", ""},
      {"not json", "number: 7"},
      {"truncated", R"({"number": 7, "pull_request": {"head": {"sha": "x")"},
      {"trailing text", R"({"number": 7} x)"},
      {"array", "[7]"},
      {"string", R"("7")"},
      {"number as text", R"({"number": "7"})"},
      {"fractional number", R"({"number": 7.0})"},
      {"number with exponent", R"({"number": 7e0})"},
      {"number above int64", R"({"number": 9223372036854775808})"},
      {"action not a string", R"({"action": 1, "number": 7})"},
      {"pull_request not an object", R"({"number": 7, "pull_request": []})"},
      {"head not an object", R"({"number": 7, "pull_request": {"head": "x"}})"},
      {"sha not a string", R"({"number": 7, "pull_request": {"head": {"sha": 1}}})"},
      {"ref not a string", R"({"number": 7, "pull_request": {"head": {"ref": false}}})"},
      {"invalid UTF-8", "{\"number\": 7, \"action\": \"\xff\"}"},
  };
  for (const auto& [what, text] : bad_documents) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Detect(PullRequestBuild(Write("event.json", text))), FromEnvironment());
  }
  SCOPED_TRACE("no file");
  EXPECT_EQ(Detect(PullRequestBuild("")), FromEnvironment());
  EXPECT_EQ(Detect(PullRequestBuild((dir_ / "missing.json").string())), FromEnvironment());
  // A directory can be opened for reading, so it is the regular-file check that turns it away.
  EXPECT_EQ(Detect(PullRequestBuild(dir_.string())), FromEnvironment());
  // A FIFO with no writer would block a plain read forever.
  const fs::path fifo = dir_ / "event.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The non-blocking open returns at once, and the file-type check then refuses the FIFO before
  // any read.
  EXPECT_EQ(Detect(PullRequestBuild(fifo.string())), FromEnvironment());
}

TEST_F(GitHubActionsTest, AbsentMembersDecodeAsZeroValues) {
  struct Case {
    std::string text;
    std::string pr, sha, branch;
  };
  // These documents decode successfully, so their zero values replace what the environment says:
  // "{}" gives number "0" and empties the commit and branch, where a rejected document would have
  // kept "merge-sha". The last number is the largest int64_t and still fits.
  const std::vector<Case> cases = {
      {"{}", "0", "", ""},
      {"null", "0", "", ""},
      {R"({"number": null, "pull_request": null})", "0", "", ""},
      {R"({"number": -3, "pull_request": {"head": {"ref": "only-ref"}}})", "-3", "", "only-ref"},
      {R"({"number": 9223372036854775807, "pull_request": {}})", "9223372036854775807", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Vars want = FromEnvironment();
    want.PRNumber = c.pr;
    want.SHA = c.sha;
    want.BranchName = c.branch;
    EXPECT_EQ(Detect(PullRequestBuild(Write("event.json", c.text))), want);
  }
}

// Calls the decoder directly because DetectVars does not pass the action on, so a wrong value
// there would not show in its result.
TEST(DecodePullRequestEventTest, ReadsTheFourMembers) {
  const std::optional<PullRequestEvent> event = decodePullRequestEvent(
      R"({"action":"opened","number":12,"pull_request":{"head":{"sha":"s","ref":"r"}}})");
  // Stops the test here on failure, since the lines below dereference the optional.
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->action, "opened");
  EXPECT_EQ(event->number, 12);
  EXPECT_EQ(event->head_sha, "s");
  EXPECT_EQ(event->head_ref, "r");
}

}  // namespace
}  // namespace kestro::util::ciutil::internal
