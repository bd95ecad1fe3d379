/*
 * Drives the in-process resource monitor and engine through their client interfaces, with protobuf
 * requests built by hand, and checks the answers, the errors and how often the mocks were asked.
 * The monitor tests begin with their own mocks object and a monitor for project proj and stack dev
 * that shares it, so a test can change the mocks' handlers or read their counters after the
 * monitor exists. Tests see what the monitor has stored by looking a URN up with the getResource
 * invoke. Where several threads register at once, the totals are read only after the threads are
 * joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/signatures.h"
#include "common/resource/plugin/unmarshal.h"
#include "common/resource/property_value.h"
#include "common/util/sprintf.h"
#include "kestro/mocks/mocks.h"
#include "kestro/testing/func_mocks.h"

namespace kestro::mocks {
namespace {

using resource::MakeSecret;
using resource::NewStringProperty;
using resource::PropertyMap;
using resource::PropertyValue;
using test_mocks::FuncMocks;

const CallContext kCtx = CallContext::Background();
// Must agree with the project and stack names given to newMockMonitor and with the stack
// registration's name, because it is compared with the URN the monitor builds and is also the
// default parent of a registration.
constexpr std::string_view kStackURN = "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev";

// The same options serve encoding and decoding, so a value that Encode marks as secret is still
// marked when the monitor's answer comes back through Decode.
resource::plugin::MarshalOptions Wire() { return {.KeepSecrets = true, .KeepResources = true}; }

// Requires a map that can be marshalled, because the result is dereferenced directly.
google::protobuf::Struct Encode(const PropertyMap& props) {
  return *resource::plugin::MarshalProperties(props, Wire());
}
PropertyMap Decode(const google::protobuf::Struct& s) {
  return *resource::plugin::UnmarshalProperties(&s, Wire());
}

// Defaults to a custom resource directly below the stack. An explicitly empty parent is different
// input and is sent as an empty string, which is what the stack's own registration uses.
kestrorpc::RegisterResourceRequest Registration(std::string type, std::string name,
                                                std::string parent = std::string(kStackURN)) {
  kestrorpc::RegisterResourceRequest request;
  request.set_type(std::move(type));
  request.set_name(std::move(name));
  request.set_parent(std::move(parent));
  request.set_custom(true);
  return request;
}

// The monitor answers this token from its own records, so a lookup leaves the mocks' call counter
// unchanged.
kestrorpc::ResourceInvokeRequest GetResource(std::string_view urn) {
  kestrorpc::ResourceInvokeRequest request;
  request.set_tok("kestro:kestro:getResource");
  *request.mutable_args() = Encode({{"urn", NewStringProperty(std::string(urn))}});
  return request;
}

// gtest constructs a new fixture for each test, so stored URNs, replaced handlers and counters do
// not carry over from one test to the next.
struct MockFixture : ::testing::Test {
  std::shared_ptr<FuncMocks> mocks = std::make_shared<FuncMocks>();
  // Must stay declared after the mocks member: members are initialized in declaration order, and
  // this initializer reads it.
  std::shared_ptr<kestrorpc::ResourceMonitorClient> monitor = newMockMonitor("proj", "dev", mocks);
};

using MockMonitorTest = MockFixture;

TEST_F(MockMonitorTest, SupportsSecretsAndResourceReferencesOnly) {
  // The unsupported names include the empty one: an unknown feature is answered with false, not
  // with an error.
  const std::pair<std::string, bool> cases[] = {
      {"secrets", true},      {"resourceReferences", true}, {"outputValues", false},
      {"deletedWith", false}, {"aliasSpecs", false},        {"", false},
  };
  for (const auto& [feature, supported] : cases) {
    kestrorpc::SupportsFeatureRequest request;
    request.set_id(feature);
    EXPECT_EQ(monitor->SupportsFeature(kCtx, request)->hassupport(), supported) << feature;
  }
  EXPECT_TRUE(isMockMonitor(monitor.get()));
  // A null client is valid input and counts as not being a mock monitor.
  EXPECT_FALSE(isMockMonitor(nullptr));
}

TEST_F(MockMonitorTest, TheStackGetsItsURNWithoutAskingTheMocks) {
  auto response = monitor->RegisterResource(kCtx, Registration("kestro:kestro:Stack", "proj-dev",
                                                               /*parent=*/""));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->urn(), kStackURN);
  EXPECT_EQ(response->id(), "");
  // The object field is absent, not present and empty, since no state was produced for the stack.
  EXPECT_FALSE(response->has_object());
  EXPECT_EQ(mocks->new_resources.load(), 0);
}

TEST_F(MockMonitorTest, URNsQualifyTheTypeByAParentOtherThanTheStack) {
  const std::string component = "urn:kestro:dev::proj::my:index:Component::comp";
  const std::string nested = "urn:kestro:dev::proj::my:index:Component$my:index:Inner::inner";
  struct Case {
    std::string parent, want;
  };
  // The parent's whole type part is put before the child's type with a dollar sign, and the
  // parent's name is dropped. With the nested parent, my:index:Component$my:index:Inner is taken
  // from its URN and the name inner disappears. The stack and an empty parent add nothing, so both
  // give the same URN.
  const Case cases[] = {
      {std::string(kStackURN), "urn:kestro:dev::proj::aws:s3/bucket:Bucket::b"},
      {"", "urn:kestro:dev::proj::aws:s3/bucket:Bucket::b"},
      {component, "urn:kestro:dev::proj::my:index:Component$aws:s3/bucket:Bucket::b"},
      {nested, "urn:kestro:dev::proj::my:index:Component$my:index:Inner$aws:s3/bucket:Bucket::b"},
  };
  for (const Case& c : cases) {
    // A fresh monitor per case: the first two cases name the same resource.
    auto fresh = newMockMonitor("proj", "dev", mocks);
    auto response =
        fresh->RegisterResource(kCtx, Registration("aws:s3/bucket:Bucket", "b", c.parent));
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->urn(), c.want) << c.parent;
  }
  // A parent that is not a URN is refused, not taken apart.
  EXPECT_FALSE(monitor->RegisterResource(kCtx, Registration("t:m:T", "x", "not-a-urn")).ok());
}

TEST_F(MockMonitorTest, RegistrationAsksTheMocksAndAnswersTheirState) {
  // Holds a copy for checks after the call. The request pointers inside it are valid only while
  // the handler runs, so those are checked in the handler and only the other fields are read
  // later.
  MockResourceArgs seen;
  mocks->new_resource = [&](const MockResourceArgs& args) -> Result<MockResource> {
    seen = args;
    EXPECT_NE(args.RegisterRPC, nullptr);
    EXPECT_EQ(args.RegisterRPC->name(), "b");
    EXPECT_EQ(args.ReadRPC, nullptr);
    // Starting from the inputs sends the secret token back in the state, so the test covers
    // secrecy on the way in to the mocks and on the way out to the caller.
    PropertyMap state = args.Inputs;
    state["arn"] = NewStringProperty("arn:aws:s3:::b");
    return MockResource{.ID = "b-123", .State = state};
  };
  kestrorpc::RegisterResourceRequest request = Registration("aws:s3/bucket:Bucket", "b");
  request.set_provider("urn:kestro:dev::proj::kestro:providers:aws::p::p-id");
  // The import ID reaches the mocks as their ID argument. The response still carries b-123, the ID
  // the mocks chose, and not this one.
  request.set_importid("existing");
  *request.mutable_object() = Encode(
      {{"acl", NewStringProperty("private")}, {"token", MakeSecret(NewStringProperty("s"))}});

  auto response = monitor->RegisterResource(kCtx, request);
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(seen.TypeToken, "aws:s3/bucket:Bucket");
  EXPECT_EQ(seen.Name, "b");
  EXPECT_EQ(seen.Provider, "urn:kestro:dev::proj::kestro:providers:aws::p::p-id");
  EXPECT_EQ(seen.ID, "existing");
  EXPECT_TRUE(seen.Custom);
  EXPECT_EQ(seen.Inputs.at("acl").StringValue(), "private");
  EXPECT_TRUE(seen.Inputs.at("token").IsSecret());

  EXPECT_EQ(response->urn(), "urn:kestro:dev::proj::aws:s3/bucket:Bucket::b");
  EXPECT_EQ(response->id(), "b-123");
  // The answered object is the state from the mocks, which is why it holds arn although the
  // request never sent it.
  const PropertyMap out = Decode(response->object());
  EXPECT_EQ(out.at("arn").StringValue(), "arn:aws:s3:::b");
  EXPECT_TRUE(out.at("token").IsSecret());
}

TEST_F(MockMonitorTest, GetResourceAnswersTheStoredRecordAndASecondRegistrationIsRefused) {
  // Numbers the calls of the handler, so a stored record shows which call produced it: id-1 and n
  // equal to 1 can only come from the first registration.
  int n = 0;
  mocks->new_resource = [&](const MockResourceArgs&) -> Result<MockResource> {
    ++n;
    return MockResource{.ID = "id-" + std::to_string(n),
                        .State = {{"n", NewStringProperty(std::to_string(n))}}};
  };
  ASSERT_TRUE(monitor->RegisterResource(kCtx, Registration("t:m:T", "r")).ok());
  const std::string urn = "urn:kestro:dev::proj::t:m:T::r";
  // As an engine does: the same URN again, registered or read, fails without asking the mocks.
  auto again = monitor->RegisterResource(kCtx, Registration("t:m:T", "r"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "resource " + urn + " already registered");
  // No parent is set here, while the registration named the stack as parent. Both give the same
  // URN, so the read collides with the registration.
  kestrorpc::ReadResourceRequest read;
  read.set_id("r-1");
  read.set_type("t:m:T");
  read.set_name("r");
  EXPECT_EQ(monitor->ReadResource(kCtx, read).error().Message(),
            "resource " + urn + " already registered");
  // Neither refused request reached the handler. Had one done so, the count would be 2.
  EXPECT_EQ(n, 1);

  auto found = monitor->Invoke(kCtx, GetResource(urn));
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->failures_size(), 0);
  // The record nests the resource's properties under state, beside its urn and id, so n is read
  // one level down.
  const PropertyMap record = Decode(found->return_());
  EXPECT_EQ(record.at("urn").StringValue(), urn);
  EXPECT_EQ(record.at("id").StringValue(), "id-1");
  EXPECT_EQ(record.at("state").ObjectValue().at("n").StringValue(), "1");
  EXPECT_EQ(mocks->calls.load(), 0);

  // A missing record fails the invoke itself; it is not reported as an empty result.
  auto unknown = monitor->Invoke(kCtx, GetResource("urn:kestro:dev::proj::t:m:T::nope"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(), "unknown resource urn:kestro:dev::proj::t:m:T::nope");

  // An urn argument of the wrong type is an error as well, and the invoke is not handed on to the
  // mocks instead.
  kestrorpc::ResourceInvokeRequest not_a_string;
  not_a_string.set_tok("kestro:kestro:getResource");
  *not_a_string.mutable_args() = Encode({{"urn", resource::NewNumberProperty(3)}});
  EXPECT_FALSE(monitor->Invoke(kCtx, not_a_string).ok());
  EXPECT_EQ(mocks->calls.load(), 0);
}

TEST_F(MockMonitorTest, ReadsAreStoredAndNeverCustom) {
  MockResourceArgs seen;
  mocks->new_resource = [&](const MockResourceArgs& args) -> Result<MockResource> {
    seen = args;
    EXPECT_NE(args.ReadRPC, nullptr);
    EXPECT_EQ(args.RegisterRPC, nullptr);
    // Returns the requested ID and a state unrelated to the inputs, so the response can be told
    // apart from an echo of the request's properties.
    return MockResource{.ID = args.ID, .State = {{"size", resource::NewNumberProperty(3)}}};
  };
  kestrorpc::ReadResourceRequest request;
  request.set_id("b-1");
  request.set_type("aws:s3/bucket:Bucket");
  request.set_name("old");
  request.set_parent(std::string(kStackURN));
  *request.mutable_properties() = Encode({{"acl", NewStringProperty("private")}});
  auto response = monitor->ReadResource(kCtx, request);
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(seen.ID, "b-1");
  EXPECT_FALSE(seen.Custom);
  EXPECT_EQ(seen.Inputs.at("acl").StringValue(), "private");
  EXPECT_EQ(response->urn(), "urn:kestro:dev::proj::aws:s3/bucket:Bucket::old");
  EXPECT_EQ(Decode(response->properties()).at("size").NumberValue(), 3);
  // A read leaves a record just as a registration does, so its URN can be looked up afterwards.
  EXPECT_TRUE(monitor->Invoke(kCtx, GetResource(response->urn())).ok());
}

TEST_F(MockMonitorTest, OtherInvokesAskTheMocksAndKeepReferencesOnlyWhenAccepted) {
  const resource::URN bucket("urn:kestro:dev::proj::aws:s3/bucket:Bucket::b");
  MockCallArgs seen;
  mocks->call = [&](const MockCallArgs& args) -> Result<PropertyMap> {
    seen = args;
    return PropertyMap{{"ref", resource::MakeCustomResourceReference(bucket, "b-1", "")}};
  };
  // The handler gives the same reference in both passes; only the request's accept flag changes
  // how the result is encoded.
  for (bool accept : {true, false}) {
    kestrorpc::ResourceInvokeRequest request;
    request.set_tok("aws:index:getRegion");
    request.set_provider("prov");
    request.set_acceptresources(accept);
    *request.mutable_args() = Encode({{"name", NewStringProperty("x")}});
    auto response = monitor->Invoke(kCtx, request);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(seen.Token, "aws:index:getRegion");
    EXPECT_EQ(seen.Provider, "prov");
    EXPECT_EQ(seen.Args.at("name").StringValue(), "x");
    const google::protobuf::Value& ref = response->return_().fields().at("ref");
    // An accepted reference travels as a struct whose signature field marks it as a resource
    // reference.
    if (accept) {
      EXPECT_EQ(ref.struct_value()
                    .fields()
                    .at(std::string(resource::plugin::SignatureKey))
                    .string_value(),
                resource::plugin::ResourceReferenceSignature);
    } else {
      // Without references, a custom resource travels as its ID.
      EXPECT_EQ(ref.string_value(), "b-1");
    }
  }
  // One call for each value of the flag: the second invoke, with equal token and arguments, is not
  // answered from the first.
  EXPECT_EQ(mocks->calls.load(), 2);
}

TEST_F(MockMonitorTest, ErrorsOfTheMocksAreTheCallsErrors) {
  const Error refused = NewError("refused by the test");
  mocks->new_resource = [&](const MockResourceArgs&) -> Result<MockResource> { return refused; };
  mocks->call = [&](const MockCallArgs&) -> Result<PropertyMap> { return refused; };
  auto registered = monitor->RegisterResource(kCtx, Registration("t:m:T", "r"));
  ASSERT_FALSE(registered.ok());
  // Checked with Is and not by text, so the mocks' own error must remain recognizable in the error
  // the call returns.
  EXPECT_TRUE(registered.error().Is(refused));
  kestrorpc::ResourceInvokeRequest invoke;
  invoke.set_tok("t:index:f");
  auto invoked = monitor->Invoke(kCtx, invoke);
  ASSERT_FALSE(invoked.ok());
  EXPECT_TRUE(invoked.error().Is(refused));
  // A refused registration stores nothing and leaves its URN free.
  EXPECT_FALSE(monitor->Invoke(kCtx, GetResource("urn:kestro:dev::proj::t:m:T::r")).ok());
  // Without a handler the mocks fall back to a default answer that succeeds, so this registration
  // fails only if the earlier refusal left the URN taken.
  mocks->new_resource = nullptr;
  EXPECT_TRUE(monitor->RegisterResource(kCtx, Registration("t:m:T", "r")).ok());
}

TEST_F(MockMonitorTest, ExceptionsOfTheMocksAreTheCallsErrors) {
  mocks->new_resource = [](const MockResourceArgs& args) -> Result<MockResource> {
    // Throws std::out_of_range because the registration has no inputs. The text depends on the
    // standard library, so the test requires only that it is not empty.
    args.Inputs.at("missing");
    return MockResource{};
  };
  // An int has no what() to take a message from, so the monitor reports a fixed text instead.
  mocks->call = [](const MockCallArgs&) -> Result<PropertyMap> { throw 42; };
  auto registered = monitor->RegisterResource(kCtx, Registration("t:m:T", "r"));
  ASSERT_FALSE(registered.ok());
  EXPECT_FALSE(registered.error().Message().empty());
  kestrorpc::ResourceInvokeRequest invoke;
  invoke.set_tok("t:index:f");
  EXPECT_EQ(monitor->Invoke(kCtx, invoke).error().Message(),
            "the mocks threw an exception that is not a std::exception");
  // As with a returned error, the throwing registration leaves no record behind.
  EXPECT_FALSE(monitor->Invoke(kCtx, GetResource("urn:kestro:dev::proj::t:m:T::r")).ok());
}

TEST_F(MockMonitorTest, MalformedTypeTokensAreRefusedWithoutAskingTheMocks) {
  // In order: no colon, one colon, empty module, empty package, empty member, a space in the
  // member, and an empty segment between the slashes of the module.
  for (const char* type : {"Bucket", "aws:Bucket", "aws::Bucket", ":s3:Bucket",
                           "aws:s3:", "aws:s3:Bad name", "aws:s3//x:Bucket"}) {
    auto registered = monitor->RegisterResource(kCtx, Registration(type, "b"));
    ASSERT_FALSE(registered.ok()) << type;
    EXPECT_EQ(registered.error().Message(), Sprintf("invalid type token %q", type));
  }
  // Must come before the loop below, whose registrations are valid and do ask the mocks.
  EXPECT_EQ(mocks->new_resources.load(), 0);
  // A slash in the module, a provider type and a hyphen in the package are all allowed. The three
  // share the name b without colliding, because the type is part of the URN.
  for (const char* type : {"aws:s3/bucket:Bucket", "kestro:providers:aws", "my-pkg:index:Thing"}) {
    EXPECT_TRUE(monitor->RegisterResource(kCtx, Registration(type, "b")).ok()) << type;
  }
}

TEST_F(MockMonitorTest, OfRegistrationsRacingForOneURNExactlyOneWins) {
  constexpr int kThreads = 8;
  // Atomic because the threads increment it without a lock.
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      if (monitor->RegisterResource(kCtx, Registration("t:m:T", "contested")).ok()) ++won;
    });
  }
  // Joining first makes both totals final before they are read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  // Stricter than counting winners: the URN must be claimed before the mocks are asked. If it were
  // checked only when storing, losers could reach the mocks too and this count could exceed 1.
  EXPECT_EQ(mocks->new_resources.load(), 1);
}

TEST_F(MockMonitorTest, UndecodableInputsFailWithoutAskingTheMocks) {
  kestrorpc::RegisterResourceRequest request = Registration("t:m:T", "r");
  // A struct that carries the signature key with an unknown signature cannot be decoded, and it
  // must not pass as an ordinary object.
  google::protobuf::Value bogus;
  (*bogus.mutable_struct_value()->mutable_fields())[std::string(resource::plugin::SignatureKey)]
      .set_string_value("bogus");
  (*request.mutable_object()->mutable_fields())["x"] = bogus;
  EXPECT_FALSE(monitor->RegisterResource(kCtx, request).ok());
  EXPECT_EQ(mocks->new_resources.load(), 0);
}

TEST_F(MockMonitorTest, MethodCallsAndStreamedInvokesAreNotImplemented) {
  kestrorpc::CallRequest call;
  call.set_tok("my:index:Component/method");
  auto called = monitor->Call(kCtx, call);
  ASSERT_FALSE(called.ok());
  EXPECT_EQ(called.error().Message(), "not implemented");
  auto stream = monitor->StreamInvoke(kCtx, kestrorpc::ResourceInvokeRequest());
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().Message(), "not implemented");
  // Neither counter can be negative, so a sum of zero shows that both are zero.
  EXPECT_EQ(mocks->calls.load() + mocks->new_resources.load(), 0);

  // Unlike the two operations above, reporting outputs succeeds, even for a stack that was never
  // registered here.
  kestrorpc::RegisterResourceOutputsRequest outputs;
  outputs.set_urn(std::string(kStackURN));
  EXPECT_TRUE(monitor->RegisterResourceOutputs(kCtx, outputs).ok());
}

TEST_F(MockMonitorTest, ConcurrentRegistrationsAndLookups) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // The second lookup below takes the next thread's name, with thread 7 wrapping round to
      // thread 0. It may find the record or fail depending on timing, so its result is discarded.
      for (int i = 0; i < kPerThread; ++i) {
        // Thread and index together make the name unique, such as r3-42, so no registration may be
        // refused as a duplicate.
        const std::string name = "r" + std::to_string(t) + "-" + std::to_string(i);
        // Half through the asynchronous form, whose callback runs before it returns.
        if (i % 2 == 0) {
          auto response = monitor->RegisterResource(kCtx, Registration("t:m:T", name));
          EXPECT_TRUE(response.ok());
        } else {
          // A plain local captured by reference is enough, since the callback has finished on this
          // thread by the time the flag is read.
          bool answered = false;
          monitor->RegisterResource(kCtx, Registration("t:m:T", name),
                                    [&](Result<kestrorpc::RegisterResourceResponse> r) {
                                      EXPECT_TRUE(r.ok());
                                      answered = true;
                                    });
          EXPECT_TRUE(answered);
        }
        // Look up one registered by this thread and one perhaps being registered by another.
        EXPECT_TRUE(
            monitor->Invoke(kCtx, GetResource("urn:kestro:dev::proj::t:m:T::" + name)).ok());
        (void)monitor->Invoke(
            kCtx, GetResource("urn:kestro:dev::proj::t:m:T::r" +
                              std::to_string((t + 1) % kThreads) + "-" + std::to_string(i)));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 8 threads times 100 names gives 800 calls, one for each registration through either form.
  EXPECT_EQ(mocks->new_resources.load(), kThreads * kPerThread);
  // Index 99 is odd, so these records came through the callback form. The mocks' default answer
  // appends -id to the name, as in r3-99-id.
  for (int t = 0; t < kThreads; ++t) {
    auto found = monitor->Invoke(
        kCtx, GetResource("urn:kestro:dev::proj::t:m:T::r" + std::to_string(t) + "-99"));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(Decode(found->return_()).at("id").StringValue(), "r" + std::to_string(t) + "-99-id");
  }
}

TEST(MockEngineTest, LogsLinesWhenItHasALoggerAndKeepsTheRoot) {
  // Declared before the engine because the logger holds a reference to it. The logger copies each
  // line into a string of its own, as it receives only a view.
  std::vector<std::string> lines;
  std::shared_ptr<kestrorpc::EngineClient> engine =
      newMockEngine([&](std::string_view line) { lines.emplace_back(line); });
  kestrorpc::LogRequest request;
  request.set_severity(kestrorpc::WARNING);
  request.set_message("careful");
  EXPECT_TRUE(engine->Log(kCtx, request).ok());
  EXPECT_EQ(lines, std::vector<std::string>{"WARNING: careful"});

  // Without a logger messages are dropped, still with success.
  EXPECT_TRUE(newMockEngine()->Log(kCtx, request).ok());

  // Before a root is set, the answer is a success with an empty URN, not an error.
  EXPECT_EQ(engine->GetRootResource(kCtx, {})->urn(), "");
  kestrorpc::SetRootResourceRequest root;
  root.set_urn(std::string(kStackURN));
  ASSERT_TRUE(engine->SetRootResource(kCtx, root).ok());
  EXPECT_EQ(engine->GetRootResource(kCtx, {})->urn(), kStackURN);
}

}  // namespace
}  // namespace kestro::mocks
