// Programs run against the mock monitor the way a user's test runs them: a body, RunWithContext,
// then the exports read with AwaitExport.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/resource/property_value.h"
#include "kestro/mocks/await_value.h"
#include "kestro/mocks/mocks.h"
#include "kestro/resource_state.h"
#include "kestro/run.h"

namespace kestro::testing {
namespace {

using mocks::MockCallArgs;
using mocks::MockResource;
using mocks::MockResourceArgs;
using resource::PropertyMap;

// The description ties each output to a property name, and arn and token are the names the mocks
// put in their state. A mismatch would leave an output without the value the mocks returned.
class Queue final : public CustomResourceState {
 public:
  StringOutput Arn;
  StringOutput Token;
  static TypeDecl KestroDescribe() {
    return ResourceDecl<Queue>("test.Queue")
        .Field<&Queue::Arn>("Arn", "arn")
        .Field<&Queue::Token>("Token", "token");
  }
};

// Gives every resource an "arn" and a secret "token"; a test may replace either answer.
class QueueMocks final : public mocks::MockResourceMonitor {
 public:
  // Held as a replaceable function so that a test can change the answer without a new class.
  // Replace it before Run, since the program's operations are what call it.
  std::function<Result<PropertyMap>(const MockCallArgs&)> call = [](const MockCallArgs&) {
    return Result<PropertyMap>(PropertyMap{});
  };
  std::function<Result<MockResource>(const MockResourceArgs&)> new_resource =
      [](const MockResourceArgs& args) {
        // Inputs are echoed first, so an input named arn or token would be overwritten by the
        // generated value.
        PropertyMap state = args.Inputs;
        state["arn"] = resource::NewStringProperty("arn:" + args.Name);
        state["token"] = resource::MakeSecret(resource::NewStringProperty("t0k3n"));
        return Result<MockResource>(MockResource{.ID = args.Name + "-id", .State = state});
      };
  // Both overrides only forward, so an error or exception from a replaced function reaches the
  // monitor unchanged.
  Result<PropertyMap> Call(const MockCallArgs& args) override { return call(args); }
  Result<MockResource> NewResource(const MockResourceArgs& args) override {
    return new_resource(args);
  }
};

struct MockProgramTest : ::testing::Test {
  std::shared_ptr<QueueMocks> mocks = std::make_shared<QueueMocks>();
  // Owned by the fixture and not by Run, because exports are read from it after the program has
  // ended.
  std::unique_ptr<Context> ctx;

  // Runs `body` against the mocks (as a preview when `dry_run`); the context stays for the
  // exports to be read.
  Error Run(const RunFunc& body, bool dry_run = false) {
    RunInfo info;
    info.DryRun = dry_run;
    info.Project = "example";
    info.Stack = "test";
    info.Mocks = mocks;
    // Each Run builds a new context and with it a new mock monitor, so a URN registered in one run
    // is free again in the next.
    Result<std::unique_ptr<Context>> made = NewContext(CallContext::Background(), info);
    // A context that cannot be made is reported like a failed program, and the body does not run.
    if (!made.ok()) return made.error();
    ctx = std::move(*made);
    return RunWithContext(*ctx, body);
  }
};

TEST_F(MockProgramTest, ExportsCarryTheirValueSecrecyAndDependencies) {
  auto jobs = std::make_shared<Queue>();
  Error err = Run([&](Context& c) -> Error {
    // An Error converts to true when it holds a failure, so this leaves the body early only when
    // the registration is refused at once.
    if (Error e = c.RegisterResource("test:index:Queue", "jobs", Input(), jobs)) return e;
    c.Export("arn", jobs->Arn);
    c.Export("token", jobs->Token);
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();

  AwaitedValue<std::string> arn = AwaitExport<std::string>(*ctx, "arn");
  ASSERT_TRUE(arn.error.ok()) << arn.error.Message();
  EXPECT_EQ(arn.value, "arn:jobs");
  EXPECT_TRUE(arn.known);
  EXPECT_FALSE(arn.secret);
  // Asserted, not merely expected, because the next line indexes the first element. The dependency
  // is the very resource object the program registered.
  ASSERT_EQ(arn.deps.size(), 1u);
  EXPECT_EQ(arn.deps[0], jobs);

  AwaitedValue<std::string> token = AwaitExport<std::string>(*ctx, "token");
  EXPECT_EQ(token.value, "t0k3n");
  EXPECT_TRUE(token.secret);

  EXPECT_EQ(AwaitValue<std::string>(jobs->ID()).value, "jobs-id");
  // An unknown export name comes back as an error in the awaited value, so the caller need not
  // catch anything.
  EXPECT_EQ(AwaitExport<std::string>(*ctx, "nope").error.Message(), "no export named \"nope\"");
}

TEST_F(MockProgramTest, AComputedPropertyOfAPreviewIsUnknown) {
  mocks->new_resource = [](const MockResourceArgs& args) {
    // Marks arn as computed, meaning its value is not known yet. The string inside gives only the
    // type.
    PropertyMap state{{"arn", resource::MakeComputed(resource::NewStringProperty(""))}};
    return Result<MockResource>(MockResource{.ID = args.Name + "-id", .State = state});
  };
  auto jobs = std::make_shared<Queue>();
  Error err = Run(
      [&](Context& c) -> Error {
        return c.RegisterResource("test:index:Queue", "jobs", Input(), jobs);
      },
      /*dry_run=*/true);
  ASSERT_TRUE(err.ok()) << err.Message();
  AwaitedValue<std::string> arn = AwaitValue(jobs->Arn);
  // Unknown is not a failure: the error stays empty, known is false and the value is a default
  // string.
  EXPECT_TRUE(arn.error.ok()) << arn.error.Message();
  EXPECT_FALSE(arn.known);
  EXPECT_EQ(arn.value, "");
}

// What an engine refuses, the mock monitor refuses too, so a test cannot pass on a program that
// an engine would fail.
TEST_F(MockProgramTest, RefusesWhatAnEngineRefuses) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> resources;  // type, name
    std::string error;  // the text the run's error must contain; empty for success
  };
  // The URN includes the type, so q as a Queue and q as a Topic are two resources, while q as a
  // Queue twice is a duplicate.
  const Case cases[] = {
      {"duplicate URN",
       {{"test:index:Queue", "q"}, {"test:index:Queue", "q"}},
       "resource urn:kestro:test::example::test:index:Queue::q already registered"},
      {"same name, other type", {{"test:index:Queue", "q"}, {"test:index:Topic", "q"}}, ""},
      {"no colons", {{"Queue", "q"}}, "invalid type token \"Queue\""},
      {"no member", {{"test:index:", "q"}}, "invalid type token \"test:index:\""},
      {"one colon", {{"test:Queue", "q"}}, "invalid type token \"test:Queue\""},
  };
  for (const Case& c : cases) {
    std::atomic<int> asked{0};  // the mocks are called from the registrations' tasks
    // Replaced in every pass because it refers to that pass's counter, which ceases to exist when
    // the pass ends.
    mocks->new_resource = [&asked](const MockResourceArgs& args) {
      ++asked;
      return Result<MockResource>(MockResource{.ID = args.Name + "-id", .State = {}});
    };
    Error err = Run([&](Context& ctx) -> Error {
      for (const auto& [type, name] : c.resources) {
        // Each registration gets an object of its own, so two resources of one case never share
        // outputs.
        if (Error e = ctx.RegisterResource(type, name, Input(), std::make_shared<Queue>()))
          return e;
      }
      return Error();
    });
    if (c.error.empty()) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.Message();
    } else {
      // Searches for the text instead of comparing, since the run's error may wrap it in more.
      EXPECT_NE(err.Message().find(c.error), std::string::npos) << c.name << ": " << err.Message();
    }
    // A refused resource never reaches the mocks.
    EXPECT_EQ(asked.load(), c.error.empty() ? 2 : static_cast<int>(c.resources.size()) - 1)
        << c.name;
  }
}

TEST_F(MockProgramTest, AnExceptionOutOfTheMocksFailsOnlyItsOperation) {
  mocks->new_resource = [](const MockResourceArgs& args) -> Result<MockResource> {
    // Only the resource named bad throws, which lets the same run show that its neighbour still
    // completes.
    if (args.Name == "bad") args.Inputs.at("missing");  // throws std::out_of_range
    return MockResource{.ID = args.Name + "-id", .State = {}};
  };
  mocks->call = [](const MockCallArgs&) -> Result<PropertyMap> {
    throw std::runtime_error("no such function in this test");
  };
  auto good = std::make_shared<Queue>();
  auto bad = std::make_shared<Queue>();
  std::string invoke_error;
  Error err = Run([&](Context& c) -> Error {
    if (Error e = c.RegisterResource("test:index:Queue", "good", Input(), good)) return e;
    if (Error e = c.RegisterResource("test:index:Queue", "bad", Input(), bad)) return e;
    std::map<std::string, Any> result;
    // The invoke's error is kept for the check below and not returned, so the body itself succeeds
    // and the run's failure can come only from the bad registration.
    invoke_error = c.Invoke("test:index:getThing", Value(), &result).Message();
    return Error();
  });
  EXPECT_EQ(invoke_error, "no such function in this test");
  // The registration failed with the exception's text (std::map::at's, whatever the library).
  ASSERT_FALSE(err.ok());
  AwaitedValue<std::string> bad_id = AwaitValue<std::string>(bad->ID());
  ASSERT_FALSE(bad_id.error.ok());
  // Compares the two errors with each other instead of with a literal, because the exception's
  // text varies between standard libraries.
  EXPECT_NE(err.Message().find(bad_id.error.Message()), std::string::npos) << err.Message();
  EXPECT_EQ(AwaitValue<std::string>(good->ID()).value, "good-id");
}

}  // namespace
}  // namespace kestro::testing
