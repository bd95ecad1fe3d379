// The run driver as the engine sees it: the test program is launched with environment variables
// against fake services on 127.0.0.1, and its exit status, standard output and requests are
// checked.
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/resource/plugin/signatures.h"
#include "common/util/sprintf.h"
#include "proto/testing/fake_services.h"

extern char** environ;

namespace kestro {
namespace {

using kestrorpc::testing::FakeServices;
using kestrorpc::testing::Handlers;

// What one launch gave.
struct Launch {
  // Stays -1 when a signal ended the program, so a crash matches neither 0 nor 32.
  int status = -1;  // exit status
  std::string out;  // standard output
  std::string err;  // standard error
};

// Takes over `fd`: reads until the end of the stream or a read error, then closes it. The end
// comes only once every write end of the pipe is closed, so the caller must first close its own
// copy.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fd);
  return text;
}

// Runs the test program to its end and collects what it gave. The child's environment is built
// from `env` plus the sanitizers' variables; the rest of the test process's environment is not
// inherited, so an empty map really launches a program without any KESTRO variable.
Launch Start(const std::map<std::string, std::string>& env) {
  std::vector<std::string> vars;
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  // The sanitizers' settings (suppressions) reach the program too.
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) vars.push_back(std::string(name) + "=" + value);
  }
  // The pointers lead into the strings of `vars`, so `vars` must not grow or change until the
  // spawn is done.
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  // `posix_spawn` finds the end of the array by this null.
  envp.push_back(nullptr);

  int pipefd[2];
  int errfd[2];
  EXPECT_EQ(pipe(pipefd), 0);
  EXPECT_EQ(pipe(errfd), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child before the program starts: its standard streams become the
  // pipes' write ends, and it drops the read ends, which belong to the parent.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errfd[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addclose(&actions, errfd[0]);
  std::string program = KESTRO_RUN_DRIVER_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the write ends must go before the reads below; with them open the
  // streams would never end, and `ReadAll` would hang even after the child's exit.
  close(pipefd[1]);
  close(errfd[1]);
  Launch launch;
  // The program writes little: reading one stream to its end, then the other, cannot block it.
  launch.out = ReadAll(pipefd[0]);
  launch.err = ReadAll(errfd[0]);
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  launch.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return launch;
}

// Fake services that keep every registration and log message.
struct Engine {
  // Guards the three lists below, which the handlers fill while the server runs; the tests hold it
  // while reading them.
  std::mutex mu;
  std::vector<kestrorpc::RegisterResourceRequest> registrations;
  std::vector<std::string> logs;
  std::vector<kestrorpc::RegisterResourceOutputsRequest> outputs;
  // The answer to registrations other than the stack's. Both statuses are set at construction, and
  // `fail_probe` is read without the lock, so it must not change once the server runs.
  std::optional<grpc::Status> fail_registration;
  std::optional<grpc::Status> fail_probe;
  // Answers registrations other than the stack's with an object that cannot be decoded (guarded
  // by mu).
  bool undecodable_answer = false;
  // As the last member it is destroyed first, while the mutex and the lists its handlers use still
  // exist.
  std::unique_ptr<FakeServices> server;

  // The handlers capture `this`; the mutex member keeps an `Engine` from being copied or moved, so
  // that pointer stays valid. The server is created last, when every handler is in place.
  explicit Engine(std::optional<grpc::Status> registration_status = std::nullopt,
                  std::optional<grpc::Status> probe_status = std::nullopt)
      : fail_registration(std::move(registration_status)), fail_probe(std::move(probe_status)) {
    Handlers h;
    h.supports_feature =
        [this](const kestrorpc::SupportsFeatureRequest& req,
               kestrorpc::SupportsFeatureResponse* resp) -> std::optional<grpc::Status> {
      if (fail_probe) return *fail_probe;
      resp->set_hassupport(req.id() == "resourceReferences");
      return grpc::Status::OK;
    };
    h.register_resource =
        [this](const kestrorpc::RegisterResourceRequest& req,
               kestrorpc::RegisterResourceResponse* resp) -> std::optional<grpc::Status> {
      std::lock_guard lock(mu);
      // Recorded before the failure is decided, so a refused request counts too.
      registrations.push_back(req);
      // The stack is exempt because the run registers it before the body, and the failure has to
      // hit a resource that the body declares.
      if (fail_registration && req.type() != "kestro:kestro:Stack") return *fail_registration;
      // Type and name come from the request; the rest is fixed to match `Env`. The stack
      // "proj-dev" gets "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev".
      resp->set_urn("urn:kestro:dev::proj::" + req.type() + "::" + req.name());
      if (req.custom()) resp->set_id(req.name() + "-id");
      if (undecodable_answer && req.type() != "kestro:kestro:Stack") {
        // A secret without its value.
        auto& arn = (*resp->mutable_object()->mutable_fields())["arn"];
        (*arn.mutable_struct_value()->mutable_fields())[std::string(resource::plugin::SignatureKey)]
            .set_string_value(std::string(resource::plugin::SecretSignature));
      }
      return grpc::Status::OK;
    };
    h.register_resource_outputs = [this](const kestrorpc::RegisterResourceOutputsRequest& req,
                                         google::protobuf::Empty*) -> std::optional<grpc::Status> {
      std::lock_guard lock(mu);
      outputs.push_back(req);
      return grpc::Status::OK;
    };
    h.log = [this](const kestrorpc::LogRequest& req,
                   google::protobuf::Empty*) -> std::optional<grpc::Status> {
      std::lock_guard lock(mu);
      logs.push_back(req.message());
      return grpc::Status::OK;
    };
    server = std::make_unique<FakeServices>(std::move(h));
  }

  // The four variables `ValidateRunInfo` needs, plus the name of the body the program is to run.
  // One server plays both the monitor and the engine.
  std::map<std::string, std::string> Env(std::string body = "ok") const {
    return {{"KESTRO_PROJECT", "proj"},
            {"KESTRO_STACK", "dev"},
            {"KESTRO_MONITOR", server->address()},
            {"KESTRO_ENGINE", server->address()},
            {"KESTRO_TEST_BODY", std::move(body)}};
  }
  // Counts feature queries and registrations, but not logs or stack outputs.
  int Calls() {
    return server->recorder().Count("SupportsFeature") +
           server->recorder().Count("RegisterResource");
  }
};

// The field numbers present in the wire form of `m`.
std::vector<int> FieldsOnTheWire(const google::protobuf::Message& m) {
  // `Empty` declares no fields, so parsing the bytes into it leaves every field unknown, in wire
  // order. A field that was not written is missing from the result, and one written twice is
  // listed twice.
  google::protobuf::Empty e;
  e.ParseFromString(m.SerializeAsString());
  std::vector<int> fields;
  const auto& unknown = e.GetReflection()->GetUnknownFields(e);
  for (int i = 0; i < unknown.field_count(); ++i) fields.push_back(unknown.field(i).number());
  return fields;
}

TEST(RunDriverTest, ASuccessfulRunRegistersTheStackExactlyAndItsOutputs) {
  Engine engine;
  Launch run = Start(engine.Env("export"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  std::lock_guard lock(engine.mu);
  ASSERT_EQ(engine.registrations.size(), 1u);
  const kestrorpc::RegisterResourceRequest& stack = engine.registrations[0];
  EXPECT_EQ(stack.type(), "kestro:kestro:Stack");
  EXPECT_EQ(stack.name(), "proj-dev");
  EXPECT_TRUE(stack.acceptsecrets());
  EXPECT_TRUE(stack.acceptresources());
  // The whole list is compared, so a field that is newly sent fails the test just as a dropped one
  // does.
  EXPECT_EQ(FieldsOnTheWire(stack), (std::vector<int>{1, 2, 5, 13, 17, 21, 29}));
  EXPECT_EQ(stack.sourceposition().uri().rfind("project://", 0), 0u);
  EXPECT_GT(stack.sourceposition().line(), 0);

  ASSERT_EQ(engine.outputs.size(), 1u);
  EXPECT_EQ(engine.outputs[0].urn(), "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev");
  const auto& fields = engine.outputs[0].outputs().fields();
  EXPECT_EQ(fields.at("x").string_value(), "second");
  // The secret export arrives as a secret object.
  ASSERT_TRUE(fields.at("s").has_struct_value());
  EXPECT_EQ(fields.at("s").struct_value().fields().at("value").string_value(), "hidden");
  EXPECT_TRUE(engine.logs.empty());
}

TEST(RunDriverTest, ABodyWithoutExportsStillRegistersEmptyStackOutputs) {
  Engine engine;
  EXPECT_EQ(Start(engine.Env("ok")).status, 0);
  std::lock_guard lock(engine.mu);
  ASSERT_EQ(engine.outputs.size(), 1u);
  // Tells an empty object that was sent from one left out; the size check below would give 0 for
  // both.
  EXPECT_TRUE(engine.outputs[0].has_outputs());
  EXPECT_EQ(engine.outputs[0].outputs().fields_size(), 0);
}

TEST(RunDriverTest, ThePluginQueryPrintsTheListAndExits32WithoutConnecting) {
  Engine engine;
  std::map<std::string, std::string> env = engine.Env();
  // The rest of the environment is valid, so only the plug-in query can account for the zero calls
  // below.
  env["KESTRO_PLUGINS"] = "true";
  Launch run = Start(env);
  EXPECT_EQ(run.status, 32);
  EXPECT_EQ(run.out, "{\"plugins\":[]}\n");
  EXPECT_EQ(run.out.size(), 15u);
  EXPECT_EQ(engine.Calls(), 0);
}

TEST(RunDriverTest, InvalidRunInformationOrConnectionsExit32WithNothingOnStandardOutput) {
  Engine engine;
  // Reachable, but answers the feature query with an error: here the run information is valid and
  // connecting fails.
  Engine refusing(std::nullopt, grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  const std::string started_by_hand =
      "kestro: this program is a deployment program and must be run by its engine (missing %s); "
      "run it with `kestro up`\n";
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string err;  // standard error
  };
  std::vector<Case> cases;
  for (const char* missing :
       {"KESTRO_PROJECT", "KESTRO_STACK", "KESTRO_MONITOR", "KESTRO_ENGINE"}) {
    // A fresh copy each time, so exactly one variable is missing in each of these cases.
    auto env = engine.Env();
    env.erase(missing);
    cases.push_back({missing, env, Sprintf(started_by_hand, missing)});
  }
  // Started by hand: none of the engine's variables is set.
  cases.push_back(
      {"by hand",
       {},
       Sprintf(started_by_hand, "KESTRO_PROJECT, KESTRO_STACK, KESTRO_MONITOR, KESTRO_ENGINE")});
  cases.push_back({"probe fails", refusing.Env(), ""});
  for (const Case& c : cases) {
    Launch run = Start(c.env);
    EXPECT_EQ(run.status, 32) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  // The programs that lacked a project or stack still had this server's address, yet asked it
  // nothing: validation comes before the first call.
  EXPECT_EQ(engine.Calls(), 0);
  std::lock_guard lock(refusing.mu);
  EXPECT_TRUE(refusing.registrations.empty());
  EXPECT_TRUE(refusing.logs.empty());
}

TEST(RunDriverTest, FailuresAreLoggedAndExit32) {
  struct Case {
    const char* body;
    std::optional<grpc::Status> registration;
    std::string logged;
    bool undecodable_answer = false;
  };
  // The start of every logged message. An error from the body follows as a counted list, while a
  // failed final wait stands alone as "waiting for RPCs: ...".
  const std::string prefix = "an unhandled error occurred: program failed: \n";
  const Case cases[] = {
      {"fail", std::nullopt, prefix + "1 error occurred:\n\t* boom\n\n"},
      {"config", std::nullopt,
       prefix + "1 error occurred:\n\t* Missing required configuration variable "
                "'profile'\n\tplease set a value using the command `kestro config set profile "
                "<value>`\n\n"},
      {"register", grpc::Status(grpc::StatusCode::INTERNAL, "no capacity"),
       prefix + "waiting for RPCs: rpc error: code = Internal desc = no capacity"},
      // Nobody awaits the resource's outputs: only the call's accounting can fail the run.
      {"register", std::nullopt,
       prefix + "waiting for RPCs: malformed RPC secret: missing value for \"arn\"", true},
  };
  for (const Case& c : cases) {
    // A new engine per case, so the counts of one below belong to that launch alone.
    Engine engine(c.registration);
    {
      std::lock_guard lock(engine.mu);
      engine.undecodable_answer = c.undecodable_answer;
    }
    Launch run = Start(engine.Env(c.body));
    EXPECT_EQ(run.status, 32) << c.body << "\n" << run.err;
    std::lock_guard lock(engine.mu);
    ASSERT_EQ(engine.logs.size(), 1u) << c.body;
    EXPECT_EQ(engine.logs[0], c.logged) << c.body;
    // The stack's outputs are registered even when the body failed.
    EXPECT_EQ(engine.outputs.size(), 1u) << c.body;
  }
}

}  // namespace
}  // namespace kestro
