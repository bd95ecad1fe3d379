/*
 * Runs whole programs against a recording monitor and checks a read from both ends: the outputs
 * the program sees and the ReadResource requests that were sent. Each test sets how the mocks
 * answer, starts a run and passes a body that declares resources. The body waits on outputs
 * itself, because a declaration returns before its task has an answer. After the body returns, the
 * test looks at the run's error and at the recorded reads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestro/context.h"
#include "kestro/resource_state.h"
#include "kestro/testing/await_output.h"
#include "kestro/testing/call_resources.h"
#include "kestro/testing/recording_monitor.h"

namespace kestro {
namespace {

using mocks::MockResource;
using mocks::MockResourceArgs;
using resource::NewStringProperty;
using resource::PropertyMap;
using test_mocks::RecordedRun;
using test_outputs::ResolvedValue;
using test_types::Bucket;
using test_types::BucketArgs;
using test_types::Component;
using test_types::TestProvider;

// The parent a read is sent with when its options name none: declareResource fills in the stack.
constexpr char kStackURN[] = "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev";

// Reads answer the inputs and an "arn" made from the requested ID; registrations the inputs with
// the ID "<name>-id".
void AnswerReads(RecordedRun& run) {
  run.mocks->new_resource = [](const MockResourceArgs& args) -> Result<MockResource> {
    // Echoing the inputs lets an output such as Name resolve to what the program passed in.
    PropertyMap state = args.Inputs;
    // ReadRPC is set only for a read, which is how one handler serves both kinds of call.
    if (args.ReadRPC != nullptr) state["arn"] = NewStringProperty("arn:" + args.ID);
    return MockResource{.ID = args.ReadRPC != nullptr ? args.ID : args.Name + "-id",
                        .State = state};
  };
}

TEST(ReadResourceTest, ReadsAnExistingResourceIntoItsOutputs) {
  RecordedRun run;
  AnswerReads(run);
  ASSERT_TRUE(run.Start());
  auto bucket = std::make_shared<Bucket>();
  Error err = run.Body([&](Context& ctx) -> Error {
    auto prov = std::make_shared<TestProvider>();
    // The provider goes first because the read refers to it by URN and ID, both of which come from
    // this registration's answer.
    if (Error e = ctx.RegisterResource("kestro:providers:test", "prov", Input(), prov)) return e;
    BucketArgs args;
    args.Name = String("logs");
    // Success here means only that the read was declared and its task spawned; a failing call
    // would show up later, in the outputs and the run's error.
    if (Error e =
            ctx.ReadResource("test:index:Bucket", "logs", ID("logs-1234"), args, bucket,
                             {Provider(prov), Version("1.2.3"), AdditionalSecretOutputs({"arn"}),
                              Aliases({Alias{.Name = String("old")}})})) {
      return e;
    }
    EXPECT_EQ(ResolvedValue<URN>(bucket->URN()),
              URN("urn:kestro:dev::proj::test:index:Bucket::logs"));
    EXPECT_EQ(ResolvedValue<ID>(bucket->ID()), ID("logs-1234"));
    EXPECT_EQ(ResolvedValue<std::string>(bucket->Arn), "arn:logs-1234");
    EXPECT_EQ(ResolvedValue<std::string>(bucket->Name), "logs");
    // Needs no waiting: the provider is stored while the read is declared. It is kept because its
    // package, "test" from "kestro:providers:test", matches the package of "test:index:Bucket".
    EXPECT_EQ(bucket->getProvider(), prov);
    // The aliases are collapsed on the caller's side and kept on the state.
    std::vector<URNOutput> aliases = bucket->getAliases();
    EXPECT_EQ(aliases.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty list must not be indexed.
    if (!aliases.empty()) {
      // The alias gives only a name, so type, project and stack come from the declaration and just
      // "logs" becomes "old".
      EXPECT_EQ(ResolvedValue<URN>(aliases[0]),
                URN("urn:kestro:dev::proj::test:index:Bucket::old"));
    }
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();

  std::vector<kestrorpc::ReadResourceRequest> reads = run.monitor->reads();
  ASSERT_EQ(reads.size(), 1u);
  const kestrorpc::ReadResourceRequest& req = reads[0];
  EXPECT_EQ(req.id(), "logs-1234");
  EXPECT_EQ(req.type(), "test:index:Bucket");
  EXPECT_EQ(req.name(), "logs");
  EXPECT_EQ(req.parent(), kStackURN);
  EXPECT_EQ(req.properties().fields().at("name").string_value(), "logs");
  // The reference is the provider's URN, "::" and its ID; "prov-id" is what AnswerReads gives a
  // registration named "prov".
  EXPECT_EQ(req.provider(), "urn:kestro:dev::proj::kestro:providers:test::prov::prov-id");
  EXPECT_TRUE(req.acceptsecrets());
  EXPECT_TRUE(req.acceptresources());
  ASSERT_EQ(req.additionalsecretoutputs_size(), 1);
  EXPECT_EQ(req.additionalsecretoutputs(0), "arn");
  // A read carries no dependencies, version or download location.
  EXPECT_EQ(req.dependencies_size(), 0);
  EXPECT_EQ(req.version(), "");
  EXPECT_EQ(req.plugindownloadurl(), "");
  ASSERT_TRUE(req.has_sourceposition());
  EXPECT_EQ(req.sourceposition().uri().rfind("project://", 0), 0u);
  // The position is that of the ReadResource call in the body, so it names this file and not the
  // library's.
  EXPECT_NE(req.sourceposition().uri().find("read_resource_test.cc"), std::string::npos);
  EXPECT_GT(req.sourceposition().line(), 0);
}

TEST(ReadResourceTest, DeclarationErrorsAreReturnedBeforeAnythingIsCounted) {
  RecordedRun run;
  AnswerReads(run);
  // Only the last case gets as far as this feature check; the others fail on their arguments
  // first.
  run.monitor->features["deletedWith"] = false;
  ASSERT_TRUE(run.Start());
  Error err = run.Body([&](Context& ctx) -> Error {
    auto other = std::make_shared<Component>();
    if (Error e = ctx.RegisterComponentResource("test:index:Group", "g", other)) return e;
    struct Case {
      std::string type, name;
      IDInput id;
      Input props;
      std::vector<ResourceOption> options;
      std::string message;
    };
    // The first case leaves both type and name empty, which also pins the order: the type is
    // checked before the name.
    const std::vector<Case> cases = {
        {"", "", ID("x"), Input(), {}, "resource type argument cannot be empty"},
        {"test:index:Bucket",
         "",
         ID("x"),
         Input(),
         {},
         "resource name argument (for URN creation) cannot be empty"},
        {"test:index:Bucket",
         "b",
         IDInput(),
         Input(),
         {},
         "resource ID is required for lookup and cannot be empty"},
        {"test:index:Bucket",
         "b",
         ID("x"),
         StringArray{String("a")},
         {},
         "props must be a struct or map or a pointer to a struct or map"},
        {"test:index:Bucket",
         "b",
         ID("x"),
         Input(),
         {DeletedWith(other)},
         "the Kestro CLI does not support the DeletedWith option. Please update the Kestro CLI"},
    };
    for (const Case& c : cases) {
      // A new bucket for each case, so an unset URN below speaks for that case alone.
      auto bucket = std::make_shared<Bucket>();
      EXPECT_EQ(ctx.ReadResource(c.type, c.name, c.id, c.props, bucket, c.options).Message(),
                c.message);
      EXPECT_FALSE(bucket->URN().getState()) << c.message;  // nothing was declared
    }
    // A map of inputs is accepted.
    auto mapped = std::make_shared<Bucket>();
    if (Error e = ctx.ReadResource("test:index:Bucket", "m", ID("m-1"), Map{{"name", String("m")}},
                                   mapped)) {
      return e;
    }
    EXPECT_EQ(ResolvedValue<std::string>(mapped->Name), "m");
    return Error();
  });
  // The final wait returning at all shows that no refused read was left counted.
  ASSERT_TRUE(err.ok()) << err.Message();
  // The one read is the mapped bucket's; the refused ones sent nothing.
  EXPECT_EQ(run.monitor->reads().size(), 1u);
}

TEST(ReadResourceTest, AnUnknownIDInAPreviewSendsNoRead) {
  RecordedRun run;
  // In a preview the source's empty ID is unknown.
  run.mocks->new_resource = [](const MockResourceArgs& args) -> Result<MockResource> {
    return MockResource{.ID = "", .State = args.Inputs};
  };
  ASSERT_TRUE(run.Start(/*dry_run=*/true));
  Error err = run.Body([&](Context& ctx) -> Error {
    auto source = std::make_shared<Bucket>();
    if (Error e = ctx.RegisterResource("test:index:Bucket", "src", Input(), source)) return e;
    auto bucket = std::make_shared<Bucket>();
    // Returns at once even though the ID has not settled: the read's own task does the waiting.
    if (Error e = ctx.ReadResource("test:index:Bucket", "copy", source->ID(), Input(), bucket)) {
      return e;
    }
    // Awaited directly because the test needs the known flag: the ID must settle without an error
    // and still have no value.
    Awaited id = awaitWithContext(CallContext::Background(), bucket->ID());
    EXPECT_TRUE(id.err.ok()) << id.err.Message();
    EXPECT_FALSE(id.known);
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_TRUE(run.monitor->reads().empty());
}

TEST(ReadResourceTest, FailuresRejectTheOutputsAndFailTheRun) {
  struct Case {
    const char* name;
    // When true, the read fails while waiting for its ID, before any request; when false, the
    // source gets "src-id" and the monitor refuses the read.
    bool fail_source;  // else the read itself fails
    const char* error;
  };
  for (const Case& c :
       {Case{"failed ID", true, "source failed"}, Case{"failed read", false, "no such bucket"}}) {
    RecordedRun run;
    run.mocks->new_resource = [c](const MockResourceArgs& args) -> Result<MockResource> {
      if (c.fail_source && args.Name == "src") return NewError("source failed");
      if (!c.fail_source && args.ReadRPC != nullptr) return NewError("no such bucket");
      return MockResource{.ID = args.Name + "-id", .State = args.Inputs};
    };
    ASSERT_TRUE(run.Start());
    Error err = run.Body([&](Context& ctx) -> Error {
      auto source = std::make_shared<Bucket>();
      // Succeeds even when the source is set to fail, since that error arrives on the
      // registration's task and rejects source->ID().
      if (Error e = ctx.RegisterResource("test:index:Bucket", "src", Input(), source)) return e;
      auto bucket = std::make_shared<Bucket>();
      if (Error e = ctx.ReadResource("test:index:Bucket", "b", source->ID(), Input(), bucket)) {
        return e;
      }
      // One failure must reject every output, the class's own field Arn as well as the URN and ID;
      // an output left unsettled would hang the wait.
      for (const Output& o : {Output(bucket->URN()), Output(bucket->ID()), Output(bucket->Arn)}) {
        Awaited a = awaitWithContext(CallContext::Background(), o);
        EXPECT_NE(a.err.Message().find(c.error), std::string::npos) << c.name;
      }
      return Error();
    });
    // The body itself returned success, so this error comes from the run's final wait for counted
    // calls.
    EXPECT_EQ(err.Message().rfind("waiting for RPCs: ", 0), 0u) << c.name << ": " << err.Message();
    EXPECT_NE(err.Message().find(c.error), std::string::npos) << c.name;
    // A refused read is still recorded, as the request reached the monitor; a failed ID stops the
    // task before it sends one.
    EXPECT_EQ(run.monitor->reads().size(), c.fail_source ? 0u : 1u) << c.name;
  }
}

}  // namespace
}  // namespace kestro
