// The deployment program of program/main.cc through the engine: the remote component, its
// method, the provider it returns and the bucket, then a second run and a destroy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "engine/deploy/deployment.h"
#include "engine/testing/test_crypter.h"

namespace kestro::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the engine against a throwaway project directory and checks both what it reports and what
// it leaves on disk. Run fills in the options that the tests share and starts one deployment,
// while a Lines sink gathers diagnostics and program output under a lock, since up to four steps
// may be active at once. State lives under the fixture's directory, so successive runs within one
// test build on each other, and TearDown removes it all.
class Lines final : public EventSink {
 public:
  void OnEvent(const Event& e) override {
    std::lock_guard lock(mu_);
    if (e.kind == Event::Kind::kDiagnostic || e.kind == Event::Kind::kProgramOutput) {
      text_ += e.message + "\n";
    }
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class ProgramE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a string literal, because mkdtemp overwrites the X characters in place
    // with the name it picked.
    char tmpl[] = "/tmp/engine_program_e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A deployment that could not be run at all is recorded as a test failure here and gives back a
  // default result, so callers need only look at the error inside the result. The scenario setting
  // is added to each configuration, even an empty one.
  DeploymentResult Run(Command command, std::map<std::string, std::string> config, Lines& sink) {
    DeploymentOptions o;
    o.command = command;
    o.project = "proj";
    o.stack = "dev";
    o.project_dir = dir_;
    o.program = KESTRO_E2E_PROGRAM;
    o.parallel = 4;
    o.config = std::move(config);
    o.config["proj:scenario"] = "configurer";  // read only by the engine's own test program
    o.crypter = std::make_shared<testing::TestCrypter>();
    Result<DeploymentResult> result = RunDeployment(o, sink);
    EXPECT_TRUE(result.ok()) << result.error().Message();
    return result.ok() ? *result : DeploymentResult{};
  }

  fs::path dir_;
};

TEST_F(ProgramE2eTest, DeploysTheBucketThroughTheComponentsProvider) {
  const std::map<std::string, std::string> config = {{"proj:profile", "default"},
                                                     {"proj:region", "eu-central-1"}};
  Lines sink;
  DeploymentResult up = Run(Command::kUp, config, sink);
  ASSERT_FALSE(up.error) << up.error.Message() << sink.text();
  EXPECT_EQ(up.program_exit_status, 0);
  const std::string id = up.outputs.value("bucketID", "");
  EXPECT_THAT(id, ::testing::MatchesRegex("my-bucket-12709-[0-9a-f]{7}"));
  EXPECT_TRUE(fs::is_directory(dir_ / ".kestro" / "data" / "dev" / "s3" / id));
  // The stack, the component, its default provider, the provider it returns and the bucket.
  EXPECT_EQ(up.summary.created, 5);

  // The same configuration over the state left by the first run must change nothing and still give
  // the same bucket ID.
  Lines again_sink;
  DeploymentResult again = Run(Command::kUp, config, again_sink);
  ASSERT_FALSE(again.error) << again.error.Message();
  EXPECT_FALSE(again.summary.changed());
  EXPECT_EQ(again.outputs.value("bucketID", ""), id);

  Lines destroy_sink;
  DeploymentResult destroyed = Run(Command::kDestroy, {}, destroy_sink);
  ASSERT_FALSE(destroyed.error) << destroyed.error.Message();
  EXPECT_EQ(destroyed.summary.deleted, 5);
  EXPECT_FALSE(fs::exists(dir_ / ".kestro" / "data" / "dev" / "s3" / id));
}

TEST_F(ProgramE2eTest, AMissingSettingFailsTheProgramNamingIt) {
  Lines sink;
  // The program's failure must arrive inside the result: Run already fails the test if
  // RunDeployment itself returns an error.
  DeploymentResult up = Run(Command::kUp, {{"proj:region", "eu-central-1"}}, sink);
  ASSERT_TRUE(up.error);
  EXPECT_EQ(up.program_exit_status, 32);
  EXPECT_THAT(sink.text(), HasSubstr("proj:profile"));
}

}  // namespace
}  // namespace kestro::engine
