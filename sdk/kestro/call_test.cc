#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/unmarshal.h"
#include "kestro/context.h"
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
using test_types::Component;
using test_types::TestProvider;

// The failure tests spell this token out inside their expected messages, so a change here has to
// be repeated there.
constexpr char kMethod[] = "test:index:Configurer/awsProvider";
// A string property with exactly this text is decoded as an unknown value, which lets a test put
// one into a raw answer without going through `Answer`.
constexpr char kUnknown[] = "04da6b54-80e4-46f7-96ec-b56ff0331ba9";
// The type segment `kestro:providers:aws` matters: the rebuilt resource must be a provider, and
// its package `aws` is found nowhere else in the reference.
constexpr char kProviderURN[] = "urn:kestro:dev::proj::kestro:providers:aws::default";

// The result of a method returning a resource, and its output.
struct providerResult {
  // The type is qualified because the member has the same name; an unqualified `Resource` would
  // change its meaning within the struct.
  std::shared_ptr<kestro::Resource> Resource;
  static TypeDecl KestroDescribe() {
    // The second name is the wire key and must equal the one in `ProviderReturn`, or the answer's
    // reference would not reach the member.
    return RecordDecl<providerResult>("test.providerResult")
        .Field<&providerResult::Resource>("Resource", "resource");
  }
};
// An empty instance is handed to the call only to select the result type; it carries no value
// itself.
class ProviderResultOutput : public OutputOf<ProviderResultOutput, providerResult> {
 public:
  using OutputOf::OutputOf;
  static TypeDecl KestroDescribe() {
    return OutputDecl<ProviderResultOutput>("test.ProviderResultOutput");
  }
};

// The result of a method returning plain values, and its output.
struct valueResult {
  std::string Value;
  // A protobuf Struct holds numbers as doubles, so the 3 in an answer is converted to this int on
  // decoding.
  int Count = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<valueResult>("test.valueResult")
        .Field<&valueResult::Value>("Value", "value")
        .Field<&valueResult::Count>("Count", "count");
  }
};
class ValueResultOutput : public OutputOf<ValueResultOutput, valueResult> {
 public:
  using OutputOf::OutputOf;
  static TypeDecl KestroDescribe() {
    return OutputDecl<ValueResultOutput>("test.ValueResultOutput");
  }
};

// Arguments of a method.
struct callArgs {
  // The resolved form of the arguments. `CallArgs` names it as its element type, so the members
  // and wire names of the two have to stay in step.
  std::string First;
  std::vector<std::string> Rest;
  static TypeDecl KestroDescribe() {
    return RecordDecl<callArgs>("test.callArgs")
        .Field<&callArgs::First>("First", "first")
        .Field<&callArgs::Rest>("Rest", "rest");
  }
};
// The form passed to a call, whose members may be outputs of resources. The wire names `first` and
// `rest` are also the keys under which the request lists each argument's dependencies.
struct CallArgs : InputValue {
  StringInput First;
  StringArrayInput Rest;
  static TypeDecl KestroDescribe() {
    return RecordDecl<CallArgs>("test.CallArgs")
        .Field<&CallArgs::First>("First", "first")
        .Field<&CallArgs::Rest>("Rest", "rest")
        .Implements(&InputInterface)
        .ElementType(&TypeOf<callArgs>);
  }
};

// A call's answer with `ret` in the wire form (unknowns, secrets and references kept).
kestrorpc::CallResponse Answer(const PropertyMap& ret) {
  // Each flag keeps a distinction that the tests rely on: without them a secret or a resource
  // reference could not arrive at the decoder as such.
  Result<google::protobuf::Struct> wire = resource::plugin::MarshalProperties(
      ret, {.KeepUnknowns = true, .KeepSecrets = true, .KeepResources = true});
  EXPECT_TRUE(wire.ok()) << wire.error().Message();
  kestrorpc::CallResponse response;
  // The accessor ends in an underscore because `return` is a C++ keyword. If encoding failed, the
  // failure is already recorded and the response goes out without a return.
  if (wire.ok()) *response.mutable_return_() = wire.value();
  return response;
}

// The id `p-id` travels inside the reference and is read back from the rebuilt provider.
PropertyMap ProviderReturn() {
  return PropertyMap{
      {"resource", resource::MakeCustomResourceReference(resource::URN(kProviderURN), "p-id", "")}};
}

TEST(CallTest, CallReturnPlainResourceRebuildsTheReturnedProvider) {
  for (bool references : {true, false}) {
    RecordedRun run;
    run.monitor->features["resourceReferences"] = references;
    run.monitor->on_call = [](const kestrorpc::CallRequest&) -> Result<kestrorpc::CallResponse> {
      return Answer(ProviderReturn());
    };
    ASSERT_TRUE(run.Start());
    auto configurer = std::make_shared<Component>();
    std::shared_ptr<Resource> first, second;
    Error err = run.Body([&](Context& ctx) -> Error {
      if (Error e = ctx.RegisterRemoteComponentResource(
              "test:index:Configurer", "configurer", Map{}, configurer,
              {Version("1.0.0"), PluginDownloadURL("https://example.com/plugins")})) {
        return e;
      }
      for (std::shared_ptr<Resource>* place : {&first, &second}) {
        if (Error e = ctx.CallReturnPlainResource(kMethod, Input(), ProviderResultOutput(),
                                                  configurer, place)) {
          return e;
        }
      }
      return Error();
    });
    ASSERT_TRUE(err.ok()) << err.Message();

    // Each call rebuilds its own provider object.
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    auto provider = std::dynamic_pointer_cast<ProviderResource>(first);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->getPackage(), "aws");
    EXPECT_EQ(ResolvedValue<URN>(provider->URN()), URN(kProviderURN));
    EXPECT_EQ(ResolvedValue<ID>(provider->ID()), ID("p-id"));

    std::vector<kestrorpc::CallRequest> calls = run.monitor->calls();
    ASSERT_EQ(calls.size(), 2u);
    const kestrorpc::CallRequest& req = calls[0];
    const std::string self = "urn:kestro:dev::proj::test:index:Configurer::configurer";
    EXPECT_EQ(req.tok(), kMethod);
    ASSERT_EQ(req.args().fields_size(), 1);
    Result<PropertyMap> args =
        resource::plugin::UnmarshalProperties(&req.args(), {.KeepResources = true});
    ASSERT_TRUE(args.ok()) << args.error().Message();
    const resource::PropertyValue& sent = args.value().at("__self__");
    if (references) {
      ASSERT_TRUE(sent.IsResourceReference());
      EXPECT_EQ(sent.ResourceReferenceValue().URN.String(), self);
    } else {
      ASSERT_TRUE(sent.IsString());
      EXPECT_EQ(sent.StringValue(), self);
    }
    ASSERT_EQ(req.argdependencies().at("__self__").urns_size(), 1);
    EXPECT_EQ(req.argdependencies().at("__self__").urns(0), self);
    // A method uses its component's provider (none here), version and download location.
    EXPECT_EQ(req.provider(), "");
    EXPECT_EQ(req.version(), "1.0.0");
    EXPECT_EQ(req.plugindownloadurl(), "https://example.com/plugins");
    EXPECT_EQ(req.project(), "");
    EXPECT_FALSE(req.dryrun());
  }
}

TEST(CallTest, TheOutputResolvesFromTheAnswer) {
  struct Case {
    const char* name;
    PropertyMap ret;
    bool secret;
  };
  for (const Case& c : {Case{"plain",
                             PropertyMap{{"value", NewStringProperty("v")},
                                         {"count", resource::NewNumberProperty(3)}},
                             false},
                        Case{"secret",
                             PropertyMap{{"value", resource::MakeSecret(NewStringProperty("v"))},
                                         {"count", resource::NewNumberProperty(3)}},
                             true}}) {
    RecordedRun run;
    run.monitor->on_call = [&c](const kestrorpc::CallRequest&) -> Result<kestrorpc::CallResponse> {
      kestrorpc::CallResponse response = Answer(c.ret);
      auto& value = (*response.mutable_returndependencies())["value"];
      value.add_urns("urn:kestro:dev::proj::test:index:Bucket::b");
      value.add_urns("urn:kestro:dev::proj::test:index:Bucket::a");
      (*response.mutable_returndependencies())["count"].add_urns(
          "urn:kestro:dev::proj::test:index:Bucket::a");
      return response;
    };
    ASSERT_TRUE(run.Start());
    Error err = run.Body([&](Context& ctx) -> Error {
      Result<ValueResultOutput> out =
          ctx.Call("test:index:compute", Input(), ValueResultOutput(), nullptr);
      if (!out.ok()) return out.error();
      Awaited a = awaitWithContext(CallContext::Background(), out.value());
      EXPECT_TRUE(a.err.ok()) << a.err.Message();
      EXPECT_TRUE(a.known) << c.name;
      EXPECT_EQ(a.secret, c.secret) << c.name;
      const valueResult* v = a.value.As<valueResult>();
      EXPECT_NE(v, nullptr);
      if (v != nullptr) {
        EXPECT_EQ(v->Value, "v");
        EXPECT_EQ(v->Count, 3);
      }
      // One dependency resource per distinct URN, each standing for itself.
      std::set<std::string> deps;
      for (const std::shared_ptr<Resource>& dep : a.deps) {
        EXPECT_TRUE(dep->keepDependency());
        deps.insert(std::string(std::string_view(ResolvedValue<URN>(dep->URN()))));
      }
      EXPECT_EQ(deps, (std::set<std::string>{"urn:kestro:dev::proj::test:index:Bucket::a",
                                             "urn:kestro:dev::proj::test:index:Bucket::b"}));
      EXPECT_EQ(a.deps.size(), 2u);
      return Error();
    });
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.Message();
  }
}

TEST(CallTest, AnUnknownResultIsUnknownInAPreviewAndAnErrorInAnUpdate) {
  for (bool dry : {false, true}) {
    RecordedRun run;
    run.monitor->on_call = [](const kestrorpc::CallRequest&) -> Result<kestrorpc::CallResponse> {
      // The return is filled in by hand with the marker text. `count` stays absent, and the
      // expected error names `value`.
      kestrorpc::CallResponse response;
      (*response.mutable_return_()->mutable_fields())["value"].set_string_value(kUnknown);
      return response;
    };
    // `dry` selects a preview. The same answer then gives an output that resolves without error
    // but is not known, where an update rejects it.
    ASSERT_TRUE(run.Start(dry));
    Error err = run.Body([&](Context& ctx) -> Error {
      Result<ValueResultOutput> out =
          ctx.Call("test:index:compute", Input(), ValueResultOutput(), nullptr);
      if (!out.ok()) return out.error();
      Awaited a = awaitWithContext(CallContext::Background(), out.value());
      if (dry) {
        EXPECT_TRUE(a.err.ok()) << a.err.Message();
        EXPECT_FALSE(a.known);
      } else {
        EXPECT_EQ(a.err.Message(), "unexpected unknown property value for \"value\"");
      }
      // A plain resource cannot be unknown.
      std::shared_ptr<Resource> place;
      // The answer has no `resource` property, only the unknown `value`, which the result type
      // does not declare. It still decides the outcome: an unknown anywhere in the return is
      // enough.
      Error plain =
          ctx.CallReturnPlainResource(kMethod, Input(), ProviderResultOutput(), nullptr, &place);
      EXPECT_EQ(plain.Message(),
                dry ? "Plain resource method \"test:index:Configurer/awsProvider\" incorrectly "
                      "returned an unknown Resource value. This is an error in the provider, "
                      "please report this to the provider developer."
                    : "unexpected unknown property value for \"value\"");
      // On an error the place keeps the null it started with.
      EXPECT_EQ(place, nullptr);
      return Error();
    });
    // A decoding error rejects the output but does not fail the run.
    EXPECT_TRUE(err.ok()) << err.Message();
  }
}

TEST(CallTest, FailuresOfTheRequestTheCallAndTheProviderRejectTheOutputAndFailTheRun) {
  // Builds an answer with the given failures in list order. With an empty list it is an ordinary
  // successful answer, as used by the case whose component fails.
  auto failures = [](std::vector<std::pair<std::string, std::string>> list) {
    kestrorpc::CallResponse response = Answer(ProviderReturn());  // a return does not help
    for (const auto& [property, reason] : list) {
      kestrorpc::CheckFailure* f = response.add_failures();
      f->set_property(property);
      f->set_reason(reason);
    }
    return Result<kestrorpc::CallResponse>(std::move(response));
  };
  struct Case {
    const char* name;
    Result<kestrorpc::CallResponse> answer;
    // When set, the call must stop before it is sent, so `answer` is not used.
    bool fail_self;  // the component's registration fails
    std::string message;
  };
  // Each failure is rendered as the token, the reason and then the property in parentheses. The
  // heading counts them and changes form, from "1 error occurred" to "2 errors occurred".
  const std::vector<Case> cases = {
      {"two failures", failures({{"region", "unknown region"}, {"profile", "missing"}}), false,
       "2 errors occurred:\n\t* test:index:Configurer/awsProvider call failed: unknown region "
       "(region)\n\t* test:index:Configurer/awsProvider call failed: missing (profile)\n\n"},
      {"one failure", failures({{"region", "unknown region"}}), false,
       "1 error occurred:\n\t* test:index:Configurer/awsProvider call failed: unknown region "
       "(region)\n\n"},
      {"call error", Result<kestrorpc::CallResponse>(NewError("connection reset")), false,
       "connection reset"},
      {"self failed", failures({}), true, "marshaling __self__: construction failed"},
  };
  for (const Case& c : cases) {
    RecordedRun run;
    run.monitor->on_call = [&c](const kestrorpc::CallRequest&) { return c.answer; };
    // Runs for the component's registration. Returning the inputs as state and an empty id is the
    // successful path.
    run.mocks->new_resource = [&c](const MockResourceArgs& args) -> Result<MockResource> {
      if (c.fail_self) return NewError("construction failed");
      return MockResource{.ID = "", .State = args.Inputs};
    };
    ASSERT_TRUE(run.Start());
    Error err = run.Body([&](Context& ctx) -> Error {
      auto configurer = std::make_shared<Component>();
      // Expected to return without an error even when the registration fails; the failure surfaces
      // later, when the call encodes the component as `__self__`.
      if (Error e = ctx.RegisterRemoteComponentResource("test:index:Configurer", "configurer",
                                                        Map{}, configurer)) {
        return e;
      }
      std::shared_ptr<Resource> place;
      Error plain =
          ctx.CallReturnPlainResource(kMethod, Input(), ProviderResultOutput(), configurer, &place);
      if (c.fail_self) {
        // `rfind` with position 0 tests for a prefix. Only the start of the message is fixed here,
        // as more text may follow the cause.
        EXPECT_EQ(plain.Message().rfind(c.message, 0), 0u) << plain.Message();
      } else {
        EXPECT_EQ(plain.Message(), c.message) << c.name;
      }
      EXPECT_EQ(place, nullptr) << c.name;
      return Error();
    });
    // The body returns success, yet the run fails: the error given to the caller is also kept and
    // reported at the end. For the call error the full text is "waiting for RPCs: connection
    // reset".
    EXPECT_EQ(err.Message().rfind("waiting for RPCs: ", 0), 0u) << c.name << ": " << err.Message();
    if (!c.fail_self) {
      EXPECT_EQ(err.Message(), "waiting for RPCs: " + c.message) << c.name;
    }
    // With a failed component the monitor receives no request at all; in the other cases it
    // receives exactly one.
    EXPECT_EQ(run.monitor->calls().size(), c.fail_self ? 0u : 1u) << c.name;
  }
}

TEST(CallTest, AMethodUsesItsComponentsProviderAndAFunctionTheOptions) {
  RecordedRun run;
  run.monitor->on_call = [](const kestrorpc::CallRequest&) -> Result<kestrorpc::CallResponse> {
    // An empty answer will do, because only the requests are examined.
    return kestrorpc::CallResponse();
  };
  ASSERT_TRUE(run.Start());
  Error err = run.Body([&](Context& ctx) -> Error {
    auto mine = std::make_shared<TestProvider>();
    auto other = std::make_shared<TestProvider>();
    if (Error e = ctx.RegisterResource("kestro:providers:test", "mine", Input(), mine)) return e;
    if (Error e = ctx.RegisterResource("kestro:providers:test", "other", Input(), other)) {
      return e;
    }
    auto component = std::make_shared<Component>();
    // The component has a provider and a version but no download location, which matters for the
    // first request's expectations.
    if (Error e = ctx.RegisterRemoteComponentResource("test:index:Comp", "c", Map{}, component,
                                                      {Provider(mine), Version("1.0.0")})) {
      return e;
    }
    // Every option differs from the component's settings, so each request shows which source was
    // used.
    const std::vector<InvokeOption> options{Provider(other), Version("9.9.9"),
                                            PluginDownloadURL("https://example.com/other")};
    // The null second entry turns the same token into a function call. Awaiting each output before
    // the next round keeps the recorded order fixed: component first, function second.
    for (std::shared_ptr<Resource> self :
         {std::shared_ptr<Resource>(component), std::shared_ptr<Resource>()}) {
      Result<ValueResultOutput> out =
          ctx.Call("test:index:Comp/method", Input(), ValueResultOutput(), self, options);
      if (!out.ok()) return out.error();
      (void)awaitWithContext(CallContext::Background(), out.value());
    }
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  std::vector<kestrorpc::CallRequest> calls = run.monitor->calls();
  ASSERT_EQ(calls.size(), 2u);
  // A provider is sent as its URN, "::" and its id; the mocks give `mine` the id `mine-id`.
  EXPECT_EQ(calls[0].provider(), "urn:kestro:dev::proj::kestro:providers:test::mine::mine-id");
  EXPECT_EQ(calls[0].version(), "1.0.0");
  // The option's location is not used to fill the gap: a method takes all three settings from its
  // component, even an absent one.
  EXPECT_EQ(calls[0].plugindownloadurl(), "");
  EXPECT_EQ(calls[1].provider(), "urn:kestro:dev::proj::kestro:providers:test::other::other-id");
  EXPECT_EQ(calls[1].version(), "9.9.9");
  EXPECT_EQ(calls[1].plugindownloadurl(), "https://example.com/other");
  // Without a component there is no `__self__` argument.
  EXPECT_EQ(calls[1].args().fields().count("__self__"), 0u);
}

TEST(CallTest, ArgumentDependenciesAreSortedPerArgument) {
  RecordedRun run;
  run.monitor->on_call = [](const kestrorpc::CallRequest&) -> Result<kestrorpc::CallResponse> {
    return kestrorpc::CallResponse();
  };
  ASSERT_TRUE(run.Start());
  Error err = run.Body([&](Context& ctx) -> Error {
    auto a = std::make_shared<Bucket>(), b = std::make_shared<Bucket>();
    // b is registered before a and also comes first in the list below, so finding a first in the
    // request can only be the result of sorting.
    if (Error e = ctx.RegisterResource("test:index:Bucket", "b", Input(), b)) return e;
    if (Error e = ctx.RegisterResource("test:index:Bucket", "a", Input(), a)) return e;
    CallArgs args;
    args.First = b->Arn;
    // Three elements come from two buckets, b twice through different outputs, so `rest` must list
    // two URNs.
    args.Rest = StringArray{b->Arn, a->Arn, b->Name};
    Result<ValueResultOutput> out =
        ctx.Call("test:index:compute", args, ValueResultOutput(), nullptr);
    if (!out.ok()) return out.error();
    (void)awaitWithContext(CallContext::Background(), out.value());
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();
  std::vector<kestrorpc::CallRequest> calls = run.monitor->calls();
  ASSERT_EQ(calls.size(), 1u);
  // Dependencies are kept apart by argument: `first` depends on b alone although `rest` brings in
  // a.
  const auto& deps = calls[0].argdependencies();
  ASSERT_EQ(deps.at("first").urns_size(), 1);
  EXPECT_EQ(deps.at("first").urns(0), "urn:kestro:dev::proj::test:index:Bucket::b");
  ASSERT_EQ(deps.at("rest").urns_size(), 2);
  EXPECT_EQ(deps.at("rest").urns(0), "urn:kestro:dev::proj::test:index:Bucket::a");
  EXPECT_EQ(deps.at("rest").urns(1), "urn:kestro:dev::proj::test:index:Bucket::b");
}

TEST(CallTest, CallsThatCannotStartAreRefused) {
  RecordedRun run;
  ASSERT_TRUE(run.Start());
  Error err = run.Body([&](Context& ctx) -> Error {
    // An empty token is refused at once through the returned Result, not through a rejected
    // output, and the run still ends without an error.
    EXPECT_EQ(ctx.Call("", Input(), ValueResultOutput(), nullptr).error().Message(),
              "call token must not be empty");
    std::shared_ptr<Resource> place;
    EXPECT_EQ(
        ctx.CallReturnPlainResource("", Input(), ProviderResultOutput(), nullptr, &place).Message(),
        "call token must not be empty");
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.Message();

  // Once the run has completed, every counted operation is refused.
  Context& ctx = *run.ctx;
  // The context outlives the body, so these calls reach a finished run. Each must return this
  // error directly instead of starting work that nothing would wait for.
  const std::string completed = "attempted illegal RPC after program completion";
  EXPECT_EQ(ctx.Call("test:index:compute", Input(), ValueResultOutput(), nullptr).error().Message(),
            completed);
  valueResult result;
  EXPECT_EQ(ctx.Invoke("test:index:compute", Value(), &result).Message(), completed);
  EXPECT_EQ(
      ctx.ReadResource("test:index:Bucket", "b", ID("b-1"), Input(), std::make_shared<Bucket>())
          .Message(),
      completed);
  // Covers both halves of the test: neither an empty token nor a finished run lets a request
  // through.
  EXPECT_TRUE(run.monitor->calls().empty());
}

TEST(CallDeathTest, APlaceOfTheWrongTypeIsAProgrammingError) {
  // In this style gtest starts the test binary again for the dying statement instead of only
  // forking, which matters when other threads may be running. The child repeats the set-up above
  // before it reaches that statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecordedRun run;
  ASSERT_TRUE(run.Start());
  // A pointer to a string compiles as a place, so the mismatch can be found only at run time,
  // where it ends the process instead of returning an Error.
  std::string wrong;
  EXPECT_DEATH((void)run.ctx->CallReturnPlainResource(kMethod, Input(), ProviderResultOutput(),
                                                      nullptr, &wrong),
               "the result place must be a kestro.Resource");
}

}  // namespace
}  // namespace kestro
