// The deployment program as the engine sees it: the built program is launched with environment
// variables against fake services on 127.0.0.1 that play the engine and the component's
// provider, and its exit status, requests and log are checked.
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "common/resource/property_map.h"
#include "proto/testing/fake_services.h"

// Launches the built program as a child process and plays the services it talks to from the test
// process. An Engine has to exist before Launch, because its server's address goes into the
// child's environment through Env. While Launch waits, the server's handlers record each request
// under mu, and the tests take the same lock before reading the records. The first test pins down
// the full exchange; the others change one condition, such as a missing setting or a failing call,
// and check the exit status, how far the program got, or what it logged.
extern char** environ;

namespace {

using kestrorpc::testing::FakeServices;
using kestrorpc::testing::Handlers;

constexpr char kConfigurerURN[] = "urn:kestro:dev::proj::metaprovider:index:Configurer::configurer";
constexpr char kProviderURN[] = "urn:kestro:dev::proj::kestro:providers:aws::configured";

// Runs the program with `env`; its exit status.
int Launch(const std::map<std::string, std::string>& env) {
  std::vector<std::string> vars;
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  // The child's environment is replaced, not inherited, so sanitizer settings have to be copied
  // over by hand. Those that are not set are skipped.
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) vars.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of vars, so vars must be complete by now: a later
  // push_back could move the strings. The array has to end with a null pointer.
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  // The path is a build-time macro, copied into a string because argv needs writable characters.
  std::string program = KESTRO_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 means success. It takes the program as a
  // path and does not search PATH.
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  // A child ended by a signal has no exit status; the -1 it gets differs from both statuses the
  // tests expect, 0 and 32.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// The engine and the component's provider: every request in the order it arrived.
struct Engine {
  std::mutex mu;
  std::vector<std::string> steps;  // "register <type> <name>", "call <tok>", "outputs <urn>"
  std::vector<kestrorpc::RegisterResourceRequest> registrations;
  std::vector<kestrorpc::CallRequest> calls;
  std::vector<kestrorpc::ResourceInvokeRequest> invokes;
  std::vector<kestrorpc::RegisterResourceOutputsRequest> outputs;
  std::vector<std::string> logs;
  bool fail_call = false;
  std::string provider_version;  // the package version the returned reference names
  // Declared last and so destroyed first: the handlers it holds use the mutex and the vectors
  // above.
  std::unique_ptr<FakeServices> server;

  // The handlers capture this, so an Engine must stay where it was built; its mutex already rules
  // out copying.
  explicit Engine(bool fail = false, std::string version = "")
      : fail_call(fail), provider_version(std::move(version)) {
    Handlers h;
    h.supports_feature =
        [](const kestrorpc::SupportsFeatureRequest& req,
           kestrorpc::SupportsFeatureResponse* resp) -> std::optional<grpc::Status> {
      // Two features are announced as supported and other names are answered with false.
      resp->set_hassupport(req.id() == "resourceReferences" || req.id() == "outputValues");
      return grpc::Status::OK;
    };
    h.register_resource =
        [this](const kestrorpc::RegisterResourceRequest& req,
               kestrorpc::RegisterResourceResponse* resp) -> std::optional<grpc::Status> {
      std::lock_guard lock(mu);
      registrations.push_back(req);
      steps.push_back("register " + req.type() + " " + req.name());
      // Type "metaprovider:index:Configurer" and name "configurer" give exactly kConfigurerURN,
      // which the first test compares with the call's dependency.
      resp->set_urn("urn:kestro:dev::proj::" + req.type() + "::" + req.name());
      // The component is not custom and so gets no ID, while the bucket gets "my-bucket-12709-id",
      // the value expected in the exported output.
      if (req.custom()) resp->set_id(req.name() + "-id");
      return grpc::Status::OK;
    };
    h.call = [this](const kestrorpc::CallRequest& req,
                    kestrorpc::CallResponse* resp) -> std::optional<grpc::Status> {
      std::lock_guard lock(mu);
      calls.push_back(req);
      steps.push_back("call " + req.tok());
      // The request is recorded before the failure is returned, so a failed call still appears in
      // calls and steps.
      if (fail_call) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "component crashed");
      kestro::resource::PropertyMap ret{
          {"resource", kestro::resource::MakeCustomResourceReference(
                           kestro::resource::URN(kProviderURN), "provider-id", provider_version)}};
      *resp->mutable_return_() =
          kestro::resource::plugin::MarshalProperties(ret, {.KeepResources = true}).value();
      return grpc::Status::OK;
    };
    h.invoke = [this](const kestrorpc::ResourceInvokeRequest& req,
                      kestrorpc::InvokeResponse* resp) -> std::optional<grpc::Status> {
      std::lock_guard lock(mu);
      invokes.push_back(req);
      steps.push_back("invoke " + req.tok());
      // Other tokens get an empty response with an OK status.
      if (req.tok() == "kestro:kestro:getResource") {
        auto& f = *resp->mutable_return_()->mutable_fields();
        f["urn"].set_string_value(req.args().fields().at("urn").string_value());
        f["id"].set_string_value("provider-id");
        f["state"].mutable_struct_value();
      }
      return grpc::Status::OK;
    };
    h.register_resource_outputs = [this](const kestrorpc::RegisterResourceOutputsRequest& req,
                                         google::protobuf::Empty*) -> std::optional<grpc::Status> {
      std::lock_guard lock(mu);
      outputs.push_back(req);
      steps.push_back("outputs " + req.urn());
      return grpc::Status::OK;
    };
    h.log = [this](const kestrorpc::LogRequest& req,
                   google::protobuf::Empty*) -> std::optional<grpc::Status> {
      std::lock_guard lock(mu);
      logs.push_back(req.message());
      return grpc::Status::OK;
    };
    // Built once the handlers are in place, since requests can arrive as soon as the server
    // exists.
    server = std::make_unique<FakeServices>(std::move(h));
  }

  // Both addresses are the same fake server, which answers the monitor's requests as well as the
  // log. The config is a JSON object whose keys begin with the project name, so "proj:profile"
  // fits the project set here.
  std::map<std::string, std::string> Env(std::string config, bool dry_run = false) const {
    return {{"KESTRO_PROJECT", "proj"},
            {"KESTRO_STACK", "dev"},
            {"KESTRO_MONITOR", server->address()},
            {"KESTRO_ENGINE", server->address()},
            {"KESTRO_DRY_RUN", dry_run ? "true" : "false"},
            {"KESTRO_CONFIG", std::move(config)}};
  }
};

constexpr char kBoth[] = R"({"proj:profile":"dev","proj:region":"eu-west-1"})";

TEST(ProgramTest, ABucketIsDeclaredThroughTheConfiguredProviderAndItsIDExported) {
  Engine engine;
  ASSERT_EQ(Launch(engine.Env(kBoth)), 0);
  std::lock_guard lock(engine.mu);
  // The whole list is compared, so an extra request fails the test just as a missing or misplaced
  // one does. The stack's outputs come last because they carry the bucket's ID.
  EXPECT_EQ(engine.steps, (std::vector<std::string>{
                              "register kestro:kestro:Stack proj-dev",
                              "register metaprovider:index:Configurer configurer",
                              "call metaprovider:index:Configurer/awsProvider",
                              "invoke kestro:kestro:getResource",
                              "register aws:s3/bucket:Bucket my-bucket-12709",
                              "outputs urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev",
                          }));
  // Index 0 is the stack, so the component is 1 and the bucket, further down, is 2.
  const kestrorpc::RegisterResourceRequest& component = engine.registrations[1];
  EXPECT_TRUE(component.remote());
  EXPECT_FALSE(component.custom());
  const auto& props = component.object().fields();
  ASSERT_EQ(props.size(), 2u);
  EXPECT_TRUE(props.contains("awsProfile"));
  EXPECT_TRUE(props.contains("awsRegion"));

  const kestrorpc::CallRequest& call = engine.calls[0];
  ASSERT_EQ(call.args().fields_size(), 1);
  EXPECT_TRUE(call.args().fields().contains("__self__"));
  // The component's URN is sent as a dependency of the argument too, not just inside its value.
  EXPECT_EQ(call.argdependencies().at("__self__").urns(0), kConfigurerURN);
  EXPECT_EQ(engine.invokes[0].args().fields().at("urn").string_value(), kProviderURN);

  const kestrorpc::RegisterResourceRequest& bucket = engine.registrations[2];
  EXPECT_TRUE(bucket.custom());
  // The program passes no bucket arguments, so the request carries an empty object.
  EXPECT_EQ(bucket.object().fields_size(), 0);
  // The reference is the provider's URN, "::" and its ID, which shows that the bucket uses the
  // provider the method returned and not a default one.
  EXPECT_EQ(bucket.provider(), std::string(kProviderURN) + "::provider-id");
  EXPECT_EQ(bucket.version(), "");  // bindings send no plug-in version
  // The position of the declaration in the program's own source.
  EXPECT_NE(bucket.sourceposition().uri().find("main.cc"), std::string::npos)
      << bucket.sourceposition().uri();

  ASSERT_EQ(engine.outputs.size(), 1u);
  EXPECT_EQ(engine.outputs[0].outputs().fields().at("bucketID").string_value(),
            "my-bucket-12709-id");
  EXPECT_TRUE(engine.logs.empty());
}

TEST(ProgramTest, AMissingSettingEndsTheBodyBeforeItDeclaresAnything) {
  const struct {
    const char* config;
    const char* key;
  } cases[] = {
      {R"({"proj:region":"eu-west-1"})", "proj:profile"},
      {R"({"proj:profile":"dev"})", "proj:region"},
  };
  for (const auto& c : cases) {
    // A fresh engine for each case keeps the steps and logs of one launch out of the next.
    Engine engine;
    EXPECT_EQ(Launch(engine.Env(c.config)), 32) << c.key;
    std::lock_guard lock(engine.mu);
    // The stack is registered before the body reads its settings, and its outputs are still sent
    // after the failure, though with no fields.
    EXPECT_EQ(engine.steps, (std::vector<std::string>{
                                "register kestro:kestro:Stack proj-dev",
                                "outputs urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev"}))
        << c.key;
    EXPECT_EQ(engine.outputs[0].outputs().fields_size(), 0) << c.key;
    ASSERT_EQ(engine.logs.size(), 1u) << c.key;
    // The log has to name the missing key, so that a user can tell which setting to add.
    EXPECT_NE(engine.logs[0].find(c.key), std::string::npos) << engine.logs[0];
  }
}

TEST(ProgramTest, AFailingMethodCallDeclaresNoBucket) {
  Engine engine(/*fail=*/true);
  EXPECT_EQ(Launch(engine.Env(kBoth)), 32);
  std::lock_guard lock(engine.mu);
  // The component is registered before its method fails, so the list is not empty; just the bucket
  // must be absent.
  for (const auto& r : engine.registrations) EXPECT_NE(r.type(), "aws:s3/bucket:Bucket");
  ASSERT_FALSE(engine.logs.empty());
  // The text comes from the status returned by the call handler, so it must survive the way from
  // the failed request to the program's last log message.
  EXPECT_NE(engine.logs.back().find("component crashed"), std::string::npos) << engine.logs.back();
}

TEST(ProgramTest, APreviewTakesTheSameRoad) {
  Engine engine;
  ASSERT_EQ(Launch(engine.Env(kBoth, /*dry_run=*/true)), 0);
  std::lock_guard lock(engine.mu);
  // The stack, the component and the bucket are registered in a dry run too, as in a real one.
  ASSERT_EQ(engine.registrations.size(), 3u);
  EXPECT_EQ(engine.registrations[2].type(), "aws:s3/bucket:Bucket");
  EXPECT_EQ(engine.outputs.size(), 1u);
}

TEST(ProgramTest, AProviderOfAnUnregisteredVersionIsRefusedBeforeTheBucket) {
  // No aws package of major version 4 is registered: the reference can only become an untyped
  // provider, which the method's typed result does not take, so the body fails with both types
  // named and declares no bucket.
  Engine engine(false, "4.1.0");
  EXPECT_EQ(Launch(engine.Env(kBoth)), 32);
  std::lock_guard lock(engine.mu);
  EXPECT_TRUE(engine.invokes.empty());  // nothing is looked up
  for (const auto& r : engine.registrations) EXPECT_NE(r.type(), "aws:s3/bucket:Bucket");
  ASSERT_FALSE(engine.logs.empty());
  // The last message must name the expected type and the one received. That ties the failure to
  // the type check on the method's result rather than to some earlier step.
  EXPECT_NE(engine.logs.back().find(
                "expected a *aws.Provider, got a resource of type kestro.ProviderResourceState"),
            std::string::npos)
      << engine.logs.back();
}

}  // namespace
