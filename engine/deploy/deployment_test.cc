/*
 * Runs whole deployments through `RunDeployment` in a temporary project directory and checks them
 * from three sides: the returned result, the events a sink recorded, and the state file and bucket
 * directories on disk. A test picks the behaviour of the launched program through settings, which
 * become "proj:" configuration keys. Runs within one test build on each other, because the state
 * one run leaves in `dir_` is the previous state of the next, so their order matters. GoogleTest
 * builds a new fixture for each test, and with it a new directory, so tests share no state.
 */
#include "engine/deploy/deployment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/state/stack_tools.h"
#include "engine/state/storage.h"
#include "engine/testing/test_crypter.h"

namespace kestro::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The marker a preview puts where a value is known only after the real operation. It has to equal
// the engine's own marker, since the preview test compares a step's outputs and the stack's export
// with it.
constexpr char kUnknown[] = "04da6b54-80e4-46f7-96ec-b56ff0331ba9";

// Keeps a copy of each event for checks after the run. The lock is needed because the engine may
// deliver events from any of its threads.
class RecordingSink final : public EventSink {
 public:
  void OnEvent(const Event& e) override {
    std::lock_guard lock(mu_);
    events_.push_back(e);
  }
  // Returns copies in order of arrival, so a caller can go through them without holding the lock.
  std::vector<Event> Of(Event::Kind kind) {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  // Every diagnostic and program line, for messages.
  std::string Text() {
    // Takes the lock only through `Of`: holding `mu_` here as well would deadlock, as `std::mutex`
    // is not recursive. Diagnostics come first and program lines after them, whatever order they
    // arrived in.
    std::string out;
    for (const Event& e : Of(Event::Kind::kDiagnostic)) out += e.message + "\n";
    for (const Event& e : Of(Event::Kind::kProgramOutput)) out += e.message + "\n";
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

class DeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the chosen name over the X's, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/engine_deploy_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Setting KEEP_TEST_DIR to any value, even an empty one, leaves the state and the emulated
    // cloud's data in place for a look after a failure.
    if (!getenv("KEEP_TEST_DIR")) fs::remove_all(dir_);
  }

  // Builds the options of a run. `settings` are given without a namespace: {"count", "2"} reaches
  // the program as "proj:count".
  DeploymentOptions Options(Command command, std::map<std::string, std::string> settings) {
    DeploymentOptions o;
    o.command = command;
    o.project = "proj";
    o.stack = "dev";
    o.project_dir = dir_;
    o.program = KESTRO_ENGINE_TEST_PROGRAM;
    o.parallel = 4;
    // The two regions differ on purpose: a bucket in us-west-2 shows that the program's own
    // setting was used, while us-east-1 would point to the stack's "aws:" settings.
    o.config = {{"proj:profile", "default"},
                {"proj:region", "us-west-2"},
                {"aws:profile", "default"},
                {"aws:region", "us-east-1"}};
    // Assignment through `[]` lets a test override a default above: {"region", ""} replaces
    // "us-west-2" with an empty value.
    for (auto& [k, v] : settings) o.config["proj:" + k] = v;
    o.crypter = std::make_shared<testing::TestCrypter>();
    return o;
  }

  // For deployments that are expected to begin; failures during the run are left in the result's
  // `error` for the test to check. A test that expects a refusal calls `RunDeployment` itself.
  DeploymentResult Run(Command command, std::map<std::string, std::string> settings,
                       RecordingSink* sink = nullptr) {
    RecordingSink own;
    DeploymentOptions options = Options(command, std::move(settings));
    Result<DeploymentResult> result = RunDeployment(options, sink ? *sink : own);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
    // functions. After a failure the caller gets a default result whose `error` is empty, but the
    // test is already marked as failed.
    EXPECT_TRUE(result.ok()) << result.error().Message();
    return result.ok() ? *result : DeploymentResult{};
  }

  // The file's raw text, so that the secrets test can search all of it and not just the parsed
  // fields. A missing file gives an empty string.
  std::string StateText() {
    std::ifstream in(dir_ / ".kestro" / "stacks" / "dev.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Parsing throws on empty text, so a state must have been written before this or `Record` is
  // called.
  nlohmann::json State() { return nlohmann::json::parse(StateText()); }
  // The state's record of the resource named `name`, or null.
  nlohmann::json Record(const std::string& name) {
    // Held in a local because, before C++23, a loop over `State()["resources"]` would run over a
    // temporary that is already destroyed.
    const nlohmann::json state = State();
    for (const auto& r : state["resources"]) {
      const std::string urn = r["urn"];
      // The "::" makes the whole last part of the URN match: "bucket-0" does not find
      // "my-bucket-0". The type is not compared, so the first record with that name wins.
      if (urn.ends_with("::" + name)) return r;
    }
    return nullptr;
  }
  // Where the emulated S3 keeps a bucket. It takes the bucket's ID, not its resource name, so read
  // the ID from `Record` before a run that removes the record.
  fs::path BucketDir(const std::string& id) {
    return dir_ / ".kestro" / "data" / "dev" / "s3" / id;
  }

  fs::path dir_;
};

TEST_F(DeploymentTest, CreatesThenChangesNothingOnASecondUp) {
  DeploymentResult first = Run(Command::kUp, {{"scenario", "buckets"}, {"count", "2"}});
  ASSERT_FALSE(first.error) << first.error.Message();
  EXPECT_EQ(first.program_exit_status, 0);
  EXPECT_EQ(first.summary.created, 4);  // the stack, the provider, two buckets
  const nlohmann::json bucket = Record("bucket-0");
  const std::string id = bucket["id"];
  // The ID is the resource name, a dash and seven hex digits, so it differs from one creation to
  // the next. An equal ID after a later run therefore shows that the bucket was kept.
  EXPECT_THAT(id, ::testing::MatchesRegex("bucket-0-[0-9a-f]{7}"));
  EXPECT_TRUE(fs::is_directory(BucketDir(id)));
  EXPECT_EQ(bucket["outputs"]["arn"], "arn:aws:s3:::" + id);
  EXPECT_EQ(bucket["outputs"]["bucketDomainName"], id + ".s3.amazonaws.com");
  EXPECT_EQ(bucket["outputs"]["region"], "us-west-2");
  EXPECT_EQ(first.outputs["bucketID"], id);
  EXPECT_EQ(State()["version"], 1);
  const std::string provider = Record("aws")["urn"];
  // A resource refers to its provider as "urn::id"; the ID is generated, so only the part before
  // it is compared.
  EXPECT_THAT(bucket["provider"].get<std::string>(), ::testing::StartsWith(provider + "::"));

  RecordingSink sink;
  DeploymentResult second = Run(Command::kUp, {{"scenario", "buckets"}, {"count", "2"}}, &sink);
  ASSERT_FALSE(second.error) << second.error.Message();
  EXPECT_FALSE(second.summary.changed());
  EXPECT_EQ(second.summary.same, 4);
  EXPECT_EQ(Record("bucket-0")["id"], id);
  ASSERT_EQ(sink.Of(Event::Kind::kSummary).size(), 1u);
  EXPECT_FALSE(sink.Of(Event::Kind::kSummary)[0].summary.changed());
}

// Three runs on one bucket: a changed ACL must keep the ID, then an added prefix must give a new
// one. The third run repeats the "public-read" ACL so that the prefix is the only difference.
TEST_F(DeploymentTest, UpdatesInPlaceAndReplacesOnAForceNewChange) {
  ASSERT_FALSE(Run(Command::kUp, {{"scenario", "buckets"}, {"acl", "private"}}).error);
  const std::string id = Record("bucket-0")["id"];

  RecordingSink sink;
  DeploymentResult updated =
      Run(Command::kUp, {{"scenario", "buckets"}, {"acl", "public-read"}}, &sink);
  ASSERT_FALSE(updated.error) << updated.error.Message();
  EXPECT_EQ(updated.summary.updated, 1);
  EXPECT_EQ(Record("bucket-0")["id"], id);
  EXPECT_EQ(Record("bucket-0")["outputs"]["acl"], "public-read");
  bool saw_diff = false;
  for (const Event& e : sink.Of(Event::Kind::kStepStarted)) {
    if (e.op != Operation::kUpdate) continue;
    ASSERT_EQ(e.diff.size(), 1u);
    EXPECT_EQ(e.diff[0].kind, PropertyChange::Kind::kChanged);
    EXPECT_EQ(e.diff[0].key, "acl");
    EXPECT_EQ(e.diff[0].old_value, "private");
    EXPECT_EQ(e.diff[0].new_value, "public-read");
    EXPECT_FALSE(e.diff[0].replaces);
    // Without this flag the test would pass even if no update step were reported, as the loop
    // would then check nothing.
    saw_diff = true;
  }
  EXPECT_TRUE(saw_diff);

  DeploymentResult replaced =
      Run(Command::kUp, {{"scenario", "buckets"}, {"acl", "public-read"}, {"prefix", "logs-"}});
  ASSERT_FALSE(replaced.error) << replaced.error.Message();
  EXPECT_EQ(replaced.summary.replaced, 1);
  const std::string new_id = Record("bucket-0")["id"];
  // The given prefix is used as it stands, with no dash added: "logs-" and seven hex digits.
  EXPECT_THAT(new_id, ::testing::MatchesRegex("logs-[0-9a-f]{7}"));
  EXPECT_TRUE(fs::is_directory(BucketDir(new_id)));
  EXPECT_FALSE(fs::exists(BucketDir(id)));
}

TEST_F(DeploymentTest, DeletesWhatTheProgramNoLongerDeclaresAndDestroysEverything) {
  ASSERT_FALSE(Run(Command::kUp, {{"scenario", "buckets"}, {"count", "2"}}).error);
  const std::string gone = Record("bucket-1")["id"];
  DeploymentResult shrunk = Run(Command::kUp, {{"scenario", "buckets"}, {"count", "1"}});
  ASSERT_FALSE(shrunk.error) << shrunk.error.Message();
  EXPECT_EQ(shrunk.summary.deleted, 1);
  EXPECT_TRUE(Record("bucket-1").is_null());
  EXPECT_FALSE(fs::exists(BucketDir(gone)));

  const std::string kept = Record("bucket-0")["id"];
  RecordingSink sink;
  DeploymentResult destroyed = Run(Command::kDestroy, {}, &sink);
  ASSERT_FALSE(destroyed.error) << destroyed.error.Message();
  // The remaining bucket, its provider and the stack. The state file itself stays, with an empty
  // resource list.
  EXPECT_EQ(destroyed.summary.deleted, 3);
  EXPECT_EQ(destroyed.program_exit_status, -1);
  EXPECT_TRUE(State()["resources"].empty());
  EXPECT_FALSE(fs::exists(BucketDir(kept)));
  // The bucket goes before the provider it needs, and the stack last.
  std::vector<std::string> order;
  for (const Event& e : sink.Of(Event::Kind::kStepFinished)) order.push_back(e.name);
  // An exact order can be expected although four operations may run at once, because each of these
  // resources must wait until the one that refers to it is gone.
  EXPECT_EQ(order, (std::vector<std::string>{"bucket-0", "aws", "proj-dev"}));
}

// The program declares the same bucket as "renamed-0" with an alias for the old name. The record
// moves to the new URN while the ID, and so the directory, stays; a rename by alias alone does not
// count as a change.
TEST_F(DeploymentTest, FollowsARenameThroughItsAlias) {
  ASSERT_FALSE(Run(Command::kUp, {{"scenario", "buckets"}}).error);
  const std::string id = Record("bucket-0")["id"];
  DeploymentResult renamed = Run(Command::kUp, {{"scenario", "buckets"}, {"rename", "yes"}});
  ASSERT_FALSE(renamed.error) << renamed.error.Message();
  EXPECT_FALSE(renamed.summary.changed());
  EXPECT_EQ(Record("renamed-0")["id"], id);
  EXPECT_TRUE(Record("bucket-0").is_null());
  EXPECT_TRUE(fs::is_directory(BucketDir(id)));
}

TEST_F(DeploymentTest, LeavesToItsOwnerWhatIsDeletedWithIt) {
  ASSERT_FALSE(
      Run(Command::kUp, {{"scenario", "buckets"}, {"count", "2"}, {"deletedwith", "yes"}}).error);
  const std::string owner = Record("bucket-0")["id"], owned = Record("bucket-1")["id"];
  EXPECT_EQ(Record("bucket-1")["deletedWith"], Record("bucket-0")["urn"]);
  DeploymentResult destroyed = Run(Command::kDestroy, {});
  ASSERT_FALSE(destroyed.error) << destroyed.error.Message();
  // Both buckets, the provider and the stack: a resource that goes with its owner still counts as
  // deleted, though its provider is not called.
  EXPECT_EQ(destroyed.summary.deleted, 4);
  EXPECT_TRUE(State()["resources"].empty());
  EXPECT_FALSE(fs::exists(BucketDir(owner)));
  // The provider was not asked: deleting the owner is what takes it away.
  EXPECT_TRUE(fs::exists(BucketDir(owned)));
}

TEST_F(DeploymentTest, PreviewPredictsAndWritesNothing) {
  RecordingSink sink;
  DeploymentResult preview = Run(Command::kPreview, {{"scenario", "buckets"}}, &sink);
  ASSERT_FALSE(preview.error) << preview.error.Message();
  // The stack, the provider and one bucket, as the program declares a single bucket when no count
  // is set.
  EXPECT_EQ(preview.summary.created, 3);
  EXPECT_FALSE(fs::exists(dir_ / ".kestro" / "stacks" / "dev.json"));
  EXPECT_FALSE(fs::exists(dir_ / ".kestro" / "data"));
  bool saw_bucket = false;
  for (const Event& e : sink.Of(Event::Kind::kStepFinished)) {
    if (e.name != "bucket-0") continue;
    saw_bucket = true;
    EXPECT_EQ(e.outputs["arn"], kUnknown);
  }
  EXPECT_TRUE(saw_bucket);
  // The program saw an unknown ID, so its export is unknown too.
  EXPECT_EQ(preview.outputs["bucketID"], kUnknown);
}

TEST_F(DeploymentTest, ACrashedProgramLeavesEveryCompletedStep) {
  DeploymentResult crashed = Run(Command::kUp, {{"scenario", "crash"}});
  // The deployment did begin, so the crash is reported in the result's `error` and `Run` still
  // accepts the outcome.
  ASSERT_TRUE(crashed.error);
  EXPECT_THAT(crashed.error.Message(), HasSubstr("killed by signal"));
  const nlohmann::json bucket = Record("bucket-0");
  ASSERT_FALSE(bucket.is_null());
  const std::string id = bucket["id"];
  EXPECT_TRUE(fs::is_directory(BucketDir(id)));

  DeploymentResult next = Run(Command::kUp, {{"scenario", "buckets"}});
  ASSERT_FALSE(next.error) << next.error.Message();
  EXPECT_EQ(Record("bucket-0")["id"], id);  // continued, not made again
  // Zero means that the stack and the provider were also in the state before the crash, not just
  // the bucket.
  EXPECT_EQ(next.summary.created, 0);
}

TEST_F(DeploymentTest, RefusesASecondDeploymentOfALockedStack) {
  auto storage = NewDirectoryStorage(dir_);
  // The test takes the lock itself, which is why the refusal must name this very process.
  Result<std::unique_ptr<StackLock>> held = storage->Lock("dev");
  ASSERT_TRUE(held.ok()) << held.error().Message();
  RecordingSink sink;
  Result<DeploymentResult> refused =
      RunDeployment(Options(Command::kUp, {{"scenario", "buckets"}}), sink);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().Message(), HasSubstr("locked by another deployment"));
  EXPECT_THAT(refused.error().Message(), HasSubstr(std::to_string(getpid())));
  // Releases the lock, so that the next part meets only the stale one it writes.
  held->reset();

  // A lock left by a process that died is taken over.
  fs::create_directories(dir_ / ".kestro" / "stacks");
  // The file holds the owner's process ID, here one that no running process is expected to have.
  // The temporary stream closes at the end of the statement, so the text is written before `Run`
  // looks at it.
  std::ofstream(dir_ / ".kestro" / "stacks" / "dev.lock") << "999999999\n";
  EXPECT_FALSE(Run(Command::kUp, {{"scenario", "buckets"}}).error);
}

TEST_F(DeploymentTest, RefusesADeploymentWhileAnotherRuns) {
  // The first deployment holds the stack until the test lets its program finish.
  class StartSink final : public EventSink {
   public:
    void OnEvent(const Event& e) override {
      std::lock_guard lock(mu);
      // `|=` keeps the flag set when events of other kinds follow.
      started |= e.kind == Event::Kind::kStart;
      cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
  } first_sink;
  DeploymentOptions first = Options(Command::kUp, {{"scenario", "wait"}});
  // Only a placeholder to assign over; if the thread did not replace it, the check at the end
  // would fail with "not run".
  Result<DeploymentResult> first_result = NewError("not run");
  std::thread runner([&] { first_result = RunDeployment(first, first_sink); });
  {
    std::unique_lock lock(first_sink.mu);
    // The start event tells that the first deployment has the stack. The predicate covers the case
    // where it arrives before this wait begins.
    first_sink.cv.wait(lock, [&] { return first_sink.started; });
  }
  RecordingSink sink;
  Result<DeploymentResult> second = RunDeployment(Options(Command::kDestroy, {}), sink);
  // Lets the waiting program finish. This and the join come before the assertions on `second`: an
  // ASSERT that returned earlier would destroy a joinable thread, which ends the process.
  std::ofstream(dir_ / "release") << "";
  runner.join();
  ASSERT_FALSE(second.ok());
  // Both deployments run in this process, so the lock must also keep out a second holder with the
  // same process ID.
  EXPECT_THAT(second.error().Message(),
              HasSubstr("locked by another deployment (process " + std::to_string(getpid()) + ")"));
  ASSERT_TRUE(first_result.ok()) << first_result.error().Message();
  EXPECT_FALSE(first_result->error) << first_result->error.Message();
}

TEST_F(DeploymentTest, RefusesWhatARealEngineRefuses) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::string message;
  } cases[] = {
      {{{"scenario", "duplicate"}}, "duplicate resource URN"},
      {{{"scenario", "badtype"}}, "unknown resource type nosuch:index:Thing"},
      {{{"scenario", "buckets"}, {"region", ""}}, "kestro config set proj:region <value>"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    DeploymentResult result = Run(Command::kUp, c.settings, &sink);
    ASSERT_TRUE(result.error) << c.message;
    EXPECT_EQ(result.program_exit_status, 32) << c.message;
    // The reason may be in the deployment's error or in what the program logged or printed, so
    // both are searched.
    EXPECT_THAT(result.error.Message() + sink.Text(), HasSubstr(c.message));
  }
}

// The "raw" program sends the requests itself and prints each answer as "what: answer". It takes
// the refusals as answers and ends normally, so the deployment succeeds.
TEST_F(DeploymentTest, RefusesRequestsNoRuntimeWouldSend) {
  RecordingSink sink;
  DeploymentResult result = Run(Command::kUp, {{"scenario", "raw"}}, &sink);
  ASSERT_FALSE(result.error) << result.error.Message();
  std::map<std::string, std::string> answers;
  for (const Event& e : sink.Of(Event::Kind::kProgramOutput)) {
    // Splits at the first ": " only, so an answer may contain further ones.
    const size_t colon = e.message.find(": ");
    if (colon != std::string::npos)
      answers[e.message.substr(0, colon)] = e.message.substr(colon + 2);
  }
  // Fragments expected in the answers, by the label the program prints. A feature the engine does
  // not know is answered with "no" and not with an error.
  const std::pair<const char*, const char*> expected[] = {
      {"bad type", "invalid type token \"aws-s3-Bucket\""},
      {"unknown dependency", "which is not registered in this run"},
      {"unknown parent",
       "its parent urn:kestro:dev::proj::kestro:kestro:Stack::ghost is not registered"},
      {"unknown provider", "unknown provider"},
      {"bad name", "invalid resource name \"a::b\""},
      {"lookup", "unknown resource urn:kestro:dev::proj::aws:s3/bucket:Bucket::ghost"},
      {"feature resourceReferences", "yes"},
      {"feature outputValues", "yes"},
      {"feature deletedWith", "yes"},
      {"feature aliasSpecs", "yes"},
      {"feature somethingElse", "no"},
  };
  for (const auto& [what, message] : expected) {
    // `[]` gives an empty string for a label the program did not print, so a missing answer fails
    // here under its label.
    EXPECT_THAT(answers[what], HasSubstr(message)) << what;
  }
  EXPECT_EQ(result.summary.created, 1);  // the stack alone
}

TEST_F(DeploymentTest, KeepsSecretsOutOfTheStateFile) {
  ASSERT_FALSE(Run(Command::kUp, {{"scenario", "buckets"}, {"secret", "hunter2-s3cr3t"}}).error);
  EXPECT_THAT(StateText(), ::testing::Not(HasSubstr("hunter2-s3cr3t")));
  Result<StackOutputs> outputs = ReadStackOutputs(dir_, "dev", testing::TestCrypter());
  ASSERT_TRUE(outputs.ok()) << outputs.error().Message();
  EXPECT_EQ(outputs->values["secretValue"], "hunter2-s3cr3t");
  EXPECT_EQ(outputs->secret, (std::set<std::string>{"secretValue"}));
  // A second run decrypts the state and finds nothing to do.
  DeploymentResult again =
      Run(Command::kUp, {{"scenario", "buckets"}, {"secret", "hunter2-s3cr3t"}});
  // No change here means that the stored secret, once decrypted, compares equal to the one the
  // program sends again.
  EXPECT_FALSE(again.summary.changed());

  // A changed secret is an update whose diff shows neither value.
  RecordingSink sink;
  DeploymentResult changed =
      Run(Command::kUp, {{"scenario", "buckets"}, {"secret", "n3w-s3cr3t-value"}}, &sink);
  ASSERT_FALSE(changed.error) << changed.error.Message();
  EXPECT_EQ(changed.summary.updated, 1);
  bool saw_diff = false;
  for (const Event& e : sink.Of(Event::Kind::kStepStarted)) {
    for (const PropertyChange& c : e.diff) {
      // The secret setting ends up in the bucket's "website" input. The two masked values are
      // equal, yet the change is listed, so the comparison must use the real values and mask them
      // afterwards.
      if (c.key != "website") continue;
      saw_diff = true;
      EXPECT_EQ(c.old_value, "[secret]");
      EXPECT_EQ(c.new_value, "[secret]");
    }
  }
  EXPECT_TRUE(saw_diff);
  EXPECT_THAT(StateText(), ::testing::Not(HasSubstr("n3w-s3cr3t-value")));
}

TEST_F(DeploymentTest, RefusesAStateThatListsAResourceTwice) {
  ASSERT_FALSE(Run(Command::kUp, {{"scenario", "buckets"}}).error);
  nlohmann::json state = State();
  // A copy of the first record gives two entries with one URN. Destroy runs no program, so the
  // refusal can come only from reading the state, before the deployment begins.
  state["resources"].push_back(state["resources"][0]);
  std::ofstream(dir_ / ".kestro" / "stacks" / "dev.json") << state.dump();
  RecordingSink sink;
  Result<DeploymentResult> refused = RunDeployment(Options(Command::kDestroy, {}), sink);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().Message(), HasSubstr("twice"));
}

// The destroy begins and then fails, so the error is in the result. The bucket must remain both on
// disk and in the state.
TEST_F(DeploymentTest, RefusesToDeleteAProtectedResource) {
  ASSERT_FALSE(Run(Command::kUp, {{"scenario", "protect"}}).error);
  const std::string id = Record("bucket-0")["id"];
  DeploymentResult destroyed = Run(Command::kDestroy, {});
  ASSERT_TRUE(destroyed.error);
  EXPECT_THAT(destroyed.error.Message(), HasSubstr("protected"));
  EXPECT_TRUE(fs::is_directory(BucketDir(id)));
  EXPECT_FALSE(Record("bucket-0").is_null());
  // What the protected bucket needs stays with it.
  EXPECT_FALSE(Record("aws").is_null());
  EXPECT_FALSE(Record("proj-dev").is_null());
}

TEST_F(DeploymentTest, RefreshDropsWhatNoLongerExists) {
  ASSERT_FALSE(Run(Command::kUp, {{"scenario", "buckets"}}).error);
  // Removes the bucket behind the engine's back, as if it had been deleted outside of it. The
  // refresh must then drop the record, which counts as a deletion.
  fs::remove_all(BucketDir(Record("bucket-0")["id"]));
  DeploymentResult refreshed = Run(Command::kRefresh, {});
  ASSERT_FALSE(refreshed.error) << refreshed.error.Message();
  EXPECT_EQ(refreshed.summary.deleted, 1);
  EXPECT_TRUE(Record("bucket-0").is_null());
}

TEST_F(DeploymentTest, RunsTheComponentMethodProviderAndBucketRoad) {
  RecordingSink sink;
  DeploymentResult result = Run(Command::kUp, {{"scenario", "configurer"}}, &sink);
  ASSERT_FALSE(result.error) << result.error.Message() << sink.Text();
  const nlohmann::json bucket = Record("my-bucket-12709");
  ASSERT_FALSE(bucket.is_null());
  const std::string id = bucket["id"];
  EXPECT_THAT(id, ::testing::MatchesRegex("my-bucket-12709-[0-9a-f]{7}"));
  EXPECT_EQ(result.outputs["bucketID"], id);
  EXPECT_TRUE(fs::is_directory(BucketDir(id)));
  const nlohmann::json provider = Record("configurer-aws");
  ASSERT_FALSE(provider.is_null());
  // The URN of a child carries its parent's type before its own, joined by "$": the provider was
  // registered below the Configurer component.
  EXPECT_EQ(provider["urn"],
            "urn:kestro:dev::proj::metaprovider:index:Configurer$kestro:providers:aws::"
            "configurer-aws");
  EXPECT_EQ(provider["inputs"]["region"], "us-west-2");
  // The bucket must use the provider made by the component, by its URN and its ID, and not a
  // default one.
  EXPECT_EQ(bucket["provider"],
            provider["urn"].get<std::string>() + "::" + provider["id"].get<std::string>());
  // The provider's ID is part of the bucket's reference, so a run without changes also needs that
  // ID to be kept.
  EXPECT_FALSE(Run(Command::kUp, {{"scenario", "configurer"}}).summary.changed());
}

}  // namespace
}  // namespace kestro::engine
