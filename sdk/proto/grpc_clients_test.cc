// The gRPC clients against real servers on 127.0.0.1.
#include "proto/grpc_clients.h"

#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/resource/plugin/unmarshal.h"
#include "proto/connection.h"
#include "proto/internal/response_parser.h"
#include "proto/rpc_error.h"
#include "proto/testing/fake_services.h"

namespace kestrorpc {
namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using testing::FakeServices;

// One context shared by the tests. A function-local static is initialized once even when several
// threads arrive together, as the starter threads of the concurrency test do.
const kestro::CallContext& Background() {
  static const kestro::CallContext ctx = kestro::CallContext::Background();
  return ctx;
}

// Stops the test program if the connection cannot be opened, so callers need no check. Opening
// does not prove that a server is there: with a dead address it still succeeds, and the calls fail
// instead.
std::shared_ptr<grpc::Channel> Connect(const std::string& address) {
  auto conn = OpenConnection(address);
  kestro::util::contract::Assertf(conn.ok(), "opening %s: %v", address, conn.error());
  return *conn;
}

// Gives OK for an error that is not an `RpcError`, which includes the empty error of a successful
// in-place call. An expected code other than OK therefore also proves that the error has the right
// type.
grpc::StatusCode CodeOf(const kestro::Error& err) {
  const RpcError* rpc = err.As<RpcError>();
  return rpc == nullptr ? grpc::StatusCode::OK : rpc->code();
}

// ---------------------------------------------------------------------------------------------
// Fully set messages: every field of the message and of the kestrorpc messages inside it.

// The full names of the fields set in `message` and in the kestrorpc messages below it.
void CollectSetFields(const Message& message, std::set<std::string>* out) {
  // `ListFields` reports a field without presence only if its value differs from the default. A
  // bool set to false or a number set to 0 counts as unset, so the `Full...` builders below use
  // true and nonzero values.
  const auto* reflection = message.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const auto* field : fields) {
    out->insert(field->full_name());
    // Messages of other packages, such as `Struct`, count as one field and are not entered. Map
    // fields do get past this check, because protobuf models a map as a repeated entry message
    // declared in the same file.
    if (field->type() != google::protobuf::FieldDescriptor::TYPE_MESSAGE ||
        field->message_type()->file()->package() != "kestrorpc") {
      continue;
    }
    if (field->is_repeated()) {
      // The elements add to one set, so they need to cover their type only between them. An empty
      // list is not reported by `ListFields` in the first place.
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        CollectSetFields(reflection->GetRepeatedMessage(message, field, i), out);
      }
    } else {
      CollectSetFields(reflection->GetMessage(message, field), out);
    }
  }
}

// The full names of every field of `type` and of the kestrorpc messages it holds.
void CollectAllFields(const google::protobuf::Descriptor* type, std::set<std::string>* out) {
  // Works on the type alone, so it finds fields that the message under test leaves out. The names
  // have the same form as those of `CollectSetFields`, which makes the two sets comparable.
  for (int i = 0; i < type->field_count(); ++i) {
    const auto* field = type->field(i);
    // A field already in the set has been followed before. Stopping here is what ends the
    // recursion for a message type that contains itself, directly or through others.
    if (!out->insert(field->full_name()).second) continue;
    if (field->type() == google::protobuf::FieldDescriptor::TYPE_MESSAGE &&
        field->message_type()->file()->package() == "kestrorpc") {
      CollectAllFields(field->message_type(), out);
    }
  }
}

// Guards the round-trip test: comparing two messages says nothing about a field that neither of
// them sets. When a field is added to the proto, this fails and names it until the matching
// builder sets it.
void ExpectEveryFieldSet(const Message& message) {
  std::set<std::string> all, set;
  CollectAllFields(message.GetDescriptor(), &all);
  CollectSetFields(message, &set);
  std::vector<std::string> missing;
  for (const std::string& name : all) {
    if (!set.contains(name)) missing.push_back(name);
  }
  EXPECT_TRUE(missing.empty()) << "fields not set: " << ::testing::PrintToString(missing);
}

// Holds one string and one number, so two kinds of value are covered. 42.5 has an exact binary
// form and compares equal after the trip. `key` must not be "n", or the number would replace the
// string.
google::protobuf::Struct Props(const std::string& key, const std::string& value) {
  google::protobuf::Struct props;
  (*props.mutable_fields())[key].set_string_value(value);
  (*props.mutable_fields())["n"].set_number_value(42.5);
  return props;
}

// Line and column must be nonzero to count as set.
SourcePosition Position() {
  SourcePosition position;
  position.set_uri("project:///main.cc");
  position.set_line(12);
  position.set_column(7);
  return position;
}

// Every field needs a non-default value here, or `ExpectEveryFieldSet` fails. The values only have
// to be recognizable; the fake server does not interpret them.
RegisterResourceRequest FullRegisterResourceRequest() {
  RegisterResourceRequest r;
  r.set_type("aws:s3/bucket:Bucket");
  r.set_name("my-bucket");
  r.set_parent("urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev");
  r.set_custom(true);
  *r.mutable_object() = Props("bucket", "b");
  r.set_protect(true);
  r.add_dependencies("urn:a");
  r.add_dependencies("urn:b");
  r.set_provider("urn:p::id-1");
  (*r.mutable_propertydependencies())["bucket"].add_urns("urn:a");
  r.set_deletebeforereplace(true);
  r.set_version("1.2.3");
  r.add_ignorechanges("tags");
  r.set_acceptsecrets(true);
  r.add_additionalsecretoutputs("secret");
  r.add_aliasurns("urn:old");
  r.set_importid("import-1");
  r.mutable_customtimeouts()->set_create("5m");
  r.mutable_customtimeouts()->set_update("10m");
  // protobuf appends an underscore to accessor names that would be C++ keywords, as in `delete_`
  // here and `return_` in the call response.
  r.mutable_customtimeouts()->set_delete_("1h");
  r.set_deletebeforereplacedefined(true);
  r.set_supportspartialvalues(true);
  r.set_remote(true);
  r.set_acceptresources(true);
  (*r.mutable_providers())["aws"] = "urn:p::id-1";
  r.add_replaceonchanges("name");
  r.set_plugindownloadurl("https://example.com/plugins");
  r.set_retainondelete(true);
  // Three aliases cover the alias type between them: the first sets only a URN, the second a spec
  // with name, type, stack, project and parent, the third a spec with `noparent`.
  r.add_aliases()->set_urn("urn:older");
  Alias::Spec* spec = r.add_aliases()->mutable_spec();
  spec->set_name("old-name");
  spec->set_type("aws:s3/bucket:Old");
  spec->set_stack("old-stack");
  spec->set_project("old-project");
  spec->set_parenturn("urn:old-parent");
  r.add_aliases()->mutable_spec()->set_noparent(true);
  r.set_deletedwith("urn:d");
  r.set_aliasspecs(true);
  *r.mutable_sourceposition() = Position();
  return r;
}

// As with the request, each field holds a non-default value, down to the entry in the dependency
// map.
RegisterResourceResponse FullRegisterResourceResponse() {
  RegisterResourceResponse r;
  r.set_urn("urn:kestro:dev::proj::aws:s3/bucket:Bucket::my-bucket");
  r.set_id("my-bucket-1234");
  *r.mutable_object() = Props("arn", "arn:aws:s3:::my-bucket");
  r.set_stable(true);
  r.add_stables("arn");
  (*r.mutable_propertydependencies())["arn"].add_urns("urn:a");
  return r;
}

// The maps need at least one entry each: an empty map would count as unset, and so would the key
// and value fields of its entry type.
CallRequest FullCallRequest() {
  CallRequest r;
  r.set_tok("metaprovider:index:Configurer/awsProvider");
  *r.mutable_args() = Props("__self__", "urn:self");
  (*r.mutable_argdependencies())["__self__"].add_urns("urn:self");
  r.set_provider("urn:p::id");
  r.set_version("0.0.1");
  r.set_plugindownloadurl("https://example.com/p");
  r.set_project("proj");
  r.set_stack("dev");
  (*r.mutable_config())["proj:region"] = "us-west-2";
  r.add_configsecretkeys("proj:password");
  r.set_dryrun(true);
  r.set_parallel(16);
  r.set_monitorendpoint("127.0.0.1:1234");
  r.set_organization("org");
  *r.mutable_sourceposition() = Position();
  return r;
}

// Holds a return value and a failure at once, because the coverage check wants every field in a
// single message.
CallResponse FullCallResponse() {
  CallResponse r;
  *r.mutable_return_() = Props("provider", "ref");
  (*r.mutable_returndependencies())["provider"].add_urns("urn:x");
  CheckFailure* failure = r.add_failures();
  failure->set_property("region");
  failure->set_reason("unknown region");
  return r;
}

// The severity must not be the enum's zero value, which would count as unset.
LogRequest FullLogRequest() {
  LogRequest r;
  r.set_severity(WARNING);
  // Text outside ASCII has to come through unchanged, and a protobuf string must be valid UTF-8.
  // The space after the last escape matters to the compiler: a hex escape takes in all hex digits
  // that follow it.
  r.set_message("héllo \xE2\x9C\x93 world");
  r.set_urn("urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev");
  r.set_streamid(3);
  r.set_ephemeral(true);
  return r;
}

// ---------------------------------------------------------------------------------------------

// The messages travel field by field: the server sees exactly what was sent, and the client gets
// exactly what the server answered.
TEST(GrpcClientsTest, RequestsAndResponsesArriveFieldByField) {
  // The handlers capture these two by reference and run on the server's threads, so they are
  // declared before the server and destroyed after it.
  const RegisterResourceResponse register_response = FullRegisterResourceResponse();
  const CallResponse call_response = FullCallResponse();
  FakeServices server({
      .call = [&](const CallRequest&, CallResponse* out) -> std::optional<grpc::Status> {
        *out = call_response;
        return grpc::Status::OK;
      },
      .register_resource = [&](const RegisterResourceRequest&,
                               RegisterResourceResponse* out) -> std::optional<grpc::Status> {
        *out = register_response;
        return grpc::Status::OK;
      },
  });
  // Both clients work over the same channel, and the server offers both services at one address.
  auto channel = Connect(server.address());
  auto monitor = NewResourceMonitorClient(channel);
  auto engine = NewEngineClient(channel);

  const RegisterResourceRequest register_request = FullRegisterResourceRequest();
  // Checked before the call, so that the comparisons below are known to cover every field.
  ExpectEveryFieldSet(register_request);
  ExpectEveryFieldSet(register_response);
  auto registered = monitor->RegisterResource(Background(), register_request);
  ASSERT_TRUE(registered.ok()) << registered.error().Message();
  // The request is compared as the server recorded it, the response as the client returned it, so
  // each direction is checked by itself.
  EXPECT_TRUE(MessageDifferencer::Equals(
      server.recorder().Last<RegisterResourceRequest>("RegisterResource"), register_request));
  EXPECT_TRUE(MessageDifferencer::Equals(*registered, register_response));

  const CallRequest call_request = FullCallRequest();
  ExpectEveryFieldSet(call_request);
  ExpectEveryFieldSet(call_response);
  auto called = monitor->Call(Background(), call_request);
  ASSERT_TRUE(called.ok()) << called.error().Message();
  EXPECT_TRUE(
      MessageDifferencer::Equals(server.recorder().Last<CallRequest>("Call"), call_request));
  EXPECT_TRUE(MessageDifferencer::Equals(*called, call_response));

  const LogRequest log_request = FullLogRequest();
  ExpectEveryFieldSet(log_request);
  // The log call answers with an empty message, which leaves only the request to compare.
  ASSERT_TRUE(engine->Log(Background(), log_request).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(server.recorder().Last<LogRequest>("Log"), log_request));
}

// A request with only some fields set leaves the others off the wire: the server sees defaults.
TEST(GrpcClientsTest, UnsetFieldsArriveAsDefaults) {
  // Without handlers the fake server answers with success, which is all this test needs.
  FakeServices server;
  auto monitor = NewResourceMonitorClient(Connect(server.address()));
  RegisterResourceRequest stack;
  stack.set_type("kestro:kestro:Stack");
  stack.set_name("proj-dev");
  // Calling a `mutable_` accessor is enough to make a sub-message present. An empty one still goes
  // on the wire, as a tag with length zero, so the server can tell it from one that was never set.
  stack.mutable_object();
  stack.mutable_customtimeouts();
  stack.set_acceptsecrets(true);
  ASSERT_TRUE(monitor->RegisterResource(Background(), stack).ok());
  auto seen = server.recorder().Last<RegisterResourceRequest>("RegisterResource");
  EXPECT_TRUE(seen.has_object());  // present, though empty
  EXPECT_TRUE(seen.has_customtimeouts());
  // Never touched above, so it must arrive as absent and not as an empty message.
  EXPECT_FALSE(seen.has_sourceposition());
  EXPECT_TRUE(seen.acceptsecrets());
  EXPECT_FALSE(seen.deletebeforereplacedefined());
  // Covers the fields not named above: a value or a presence that appeared on the way would make
  // the messages differ.
  EXPECT_TRUE(MessageDifferencer::Equals(seen, stack));
}

// Every operation answers through its callback; each status from the server becomes an RpcError.
TEST(GrpcClientsTest, EveryOperationReportsTheServersStatus) {
  // A generic lambda, so that one handler fits operations with different request and response
  // types. It leaves the response alone and refuses with a fixed status.
  auto refuse = [](auto&&, auto*) -> std::optional<grpc::Status> {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no");
  };
  FakeServices server({
      .supports_feature = refuse,
      .invoke = refuse,
      .call = refuse,
      .read_resource = refuse,
      .register_resource = refuse,
      .register_resource_outputs = refuse,
      .log = refuse,
      .get_root_resource = refuse,
      .set_root_resource = refuse,
  });
  auto channel = Connect(server.address());
  auto monitor = NewResourceMonitorClient(channel);
  auto engine = NewEngineClient(channel);
  // The text spells the code as `FailedPrecondition`, not like the C++ enumerator. Each of the
  // nine operations below must produce exactly this string.
  const std::string expected = "rpc error: code = FailedPrecondition desc = no";
  EXPECT_EQ(monitor->SupportsFeature(Background(), {}).error().Message(), expected);
  EXPECT_EQ(monitor->Invoke(Background(), {}).error().Message(), expected);
  EXPECT_EQ(monitor->Call(Background(), {}).error().Message(), expected);
  EXPECT_EQ(monitor->ReadResource(Background(), {}).error().Message(), expected);
  EXPECT_EQ(monitor->RegisterResource(Background(), {}).error().Message(), expected);
  EXPECT_EQ(monitor->RegisterResourceOutputs(Background(), {}).error().Message(), expected);
  EXPECT_EQ(engine->Log(Background(), {}).error().Message(), expected);
  EXPECT_EQ(engine->GetRootResource(Background(), {}).error().Message(), expected);
  EXPECT_EQ(engine->SetRootResource(Background(), {}).error().Message(), expected);
  // The strings above would also match an error of another type with the same text; this checks
  // that the code can be read from the error itself.
  EXPECT_EQ(CodeOf(monitor->Invoke(Background(), {}).error()),
            grpc::StatusCode::FAILED_PRECONDITION);
}

// ---------------------------------------------------------------------------------------------
// Responses are parsed as deeply as the property decoder reads, and a response that does not
// parse is an error, never an empty success.

// A struct of `depth` structs nested one in the other under the key "in" (the outermost counts
// as one level), with a string at the bottom.
google::protobuf::Struct Nested(int depth) {
  // `at` walks down, creating one struct per step, and the leaf goes into the last one.
  // `Nested(3)` steps twice, giving root, "in", "in" and then the leaf. Depths 0 and 1 both give a
  // single struct.
  google::protobuf::Struct root;
  google::protobuf::Struct* at = &root;
  for (int i = 1; i < depth; ++i) at = (*at->mutable_fields())["in"].mutable_struct_value();
  (*at->mutable_fields())["leaf"].set_string_value("bottom");
  return root;
}

// A streamed response holding the number `n`.
InvokeResponse Numbered(int n) {
  InvokeResponse response;
  (*response.mutable_return_()->mutable_fields())["n"].set_number_value(n);
  return response;
}

// The extra level lets a response just past the decoder's limit still parse, so the caller gets
// the decoder's message about the depth and not a general parse error. With a decoder limit of 128
// the parser accepts 129.
static_assert(internal::kMaxValueNesting == kestro::resource::plugin::kMaxNestingDepth + 1,
              "responses must parse one level deeper than the decoder reads");

TEST(GrpcClientsTest, DeepResponsesArriveIntactUpToTheDecodersLimit) {
  // Written by the test thread and read by the handler on a server thread, hence atomic.
  std::atomic<int> depth{0};
  FakeServices server({
      .register_resource = [&](const RegisterResourceRequest&,
                               RegisterResourceResponse* out) -> std::optional<grpc::Status> {
        out->set_urn("urn:deep");
        *out->mutable_object() = Nested(depth);
        return grpc::Status::OK;
      },
  });
  auto monitor = NewResourceMonitorClient(Connect(server.address()));
  const kestro::resource::plugin::MarshalOptions opts{.KeepSecrets = true};
  // A level of `Struct` is three nested messages on the wire (the struct, its map entry and the
  // value), so 34 levels make 102, above protobuf's default recursion limit of 100. 128 is the
  // deepest the decoder reads, and 129 still parses but is refused by the decoder.
  for (int d : {34, 100, 128, 129}) {
    SCOPED_TRACE(d);
    // Set before the call starts, so the handler builds its answer with this round's depth.
    depth = d;
    auto registered = monitor->RegisterResource(Background(), {});
    ASSERT_TRUE(registered.ok()) << registered.error().Message();
    EXPECT_EQ(registered->urn(), "urn:deep");
    // Compares the whole tree, so a response cut off at some depth would be noticed even though
    // the call succeeded.
    EXPECT_TRUE(MessageDifferencer::Equals(registered->object(), Nested(d)));
    auto decoded = kestro::resource::plugin::UnmarshalProperties(&registered->object(), opts);
    // For 34, 100 and 128 both steps succeed. For 129 the call succeeded above and only the
    // decoding fails.
    if (d <= kestro::resource::plugin::kMaxNestingDepth) {
      EXPECT_TRUE(decoded.ok()) << decoded.error().Message();
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_THAT(decoded.error().Message(),
                  ::testing::HasSubstr("nests more than 128 levels deep"));
    }
  }
}

TEST(GrpcClientsTest, AResponseThatDoesNotParseIsAnError) {
  // 200 levels are well past the 129 that the parser accepts.
  const google::protobuf::Struct too_deep = Nested(200);
  FakeServices server({
      .invoke = [&](const ResourceInvokeRequest&,
                    InvokeResponse* out) -> std::optional<grpc::Status> {
        *out->mutable_return_() = too_deep;
        return grpc::Status::OK;
      },
      .stream_invoke =
          [&](const ResourceInvokeRequest&) {
            InvokeResponse deep;
            *deep.mutable_return_() = too_deep;
            // The unparsable message sits between two good ones: the first must be delivered, and
            // the third must not, since the error ends the stream.
            return testing::StreamAnswer{.responses = {Numbered(0), deep, Numbered(2)}};
          },
      .call = [&](const CallRequest&, CallResponse* out) -> std::optional<grpc::Status> {
        *out->mutable_return_() = too_deep;
        return grpc::Status::OK;
      },
      .read_resource = [&](const ReadResourceRequest&,
                           ReadResourceResponse* out) -> std::optional<grpc::Status> {
        *out->mutable_properties() = too_deep;
        return grpc::Status::OK;
      },
      .register_resource = [&](const RegisterResourceRequest&,
                               RegisterResourceResponse* out) -> std::optional<grpc::Status> {
        out->set_urn("urn:x");
        *out->mutable_object() = too_deep;
        return grpc::Status::OK;
      },
  });
  auto monitor = NewResourceMonitorClient(Connect(server.address()));
  // Builds the expected text for a method and its response type. The limit comes from the parser's
  // own constant, so the test follows it if it changes.
  const auto message = [](const std::string& method, const std::string& type) {
    return kestro::Sprintf(
        "rpc error: code = Internal desc = the response of /kestrorpc.ResourceMonitor/%s does not "
        "parse as kestrorpc.%s: malformed, or nested more than %d messages deep",
        method, type, internal::kResponseRecursionLimit);
  };
  auto registered = monitor->RegisterResource(Background(), {});
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.error().Message(), message("RegisterResource", "RegisterResourceResponse"));
  // The server answered OK, so this code can only come from the client, which turns the failed
  // parse into an error.
  EXPECT_EQ(CodeOf(registered.error()), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(monitor->Invoke(Background(), {}).error().Message(),
            message("Invoke", "InvokeResponse"));
  EXPECT_EQ(monitor->Call(Background(), {}).error().Message(), message("Call", "CallResponse"));
  EXPECT_EQ(monitor->ReadResource(Background(), {}).error().Message(),
            message("ReadResource", "ReadResourceResponse"));

  // Opening succeeds, because the trouble lies in a later message.
  auto stream = monitor->StreamInvoke(Background(), {});
  ASSERT_TRUE(stream.ok());
  auto first = (*stream)->Recv();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(first->has_value());
  // The second round would receive the good third message if the stream carried on after the
  // error.
  for (int again = 0; again < 2; ++again) {  // the error ends the stream
    auto next = (*stream)->Recv();
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().Message(), message("StreamInvoke", "InvokeResponse"));
  }
}

TEST(GrpcClientsTest, NothingListeningIsUnavailable) {
  std::string address;
  {
    // Started only to obtain an address on which nothing listens once the server is gone at the
    // end of this block.
    FakeServices gone;
    address = gone.address();
  }
  auto channel = Connect(address);
  auto monitor = NewResourceMonitorClient(channel);
  auto engine = NewEngineClient(channel);
  // Only the prefix is compared, since the description after it comes from gRPC and depends on how
  // the connection failed.
  const std::string prefix = "rpc error: code = Unavailable desc = ";
  // The braced list holds its own `Error` objects, which outlive the temporary results they are
  // taken from.
  for (const kestro::Error& err : {monitor->SupportsFeature(Background(), {}).error(),
                                   engine->Log(Background(), {}).error()}) {
    EXPECT_TRUE(err.Message().starts_with(prefix)) << err.Message();
    EXPECT_EQ(CodeOf(err), grpc::StatusCode::UNAVAILABLE);
  }
}

// Records the full method path of every call and answers each with an empty message.
class PathRecorder final : public grpc::CallbackGenericService {
 public:
  // Returns a copy made under the lock, as the server's threads may still be adding paths.
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  // Serves one call: it waits for the first read to finish and then ends the call, with an empty
  // message if the call is unary.
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    // `empty_` is built from `slice_`, so `slice_` must be declared before it.
    explicit Reactor(bool streaming) : streaming_(streaming), empty_(&slice_, 1) {
      StartRead(&request_);
    }
    // The flag, which tells whether a message arrived, is ignored: the call is ended either way,
    // and the request's content does not matter here.
    void OnReadDone(bool) override {
      if (streaming_) {
        // Ends the stream without a message, so the client's first `Recv` reports the end.
        Finish(grpc::Status::OK);
      } else {
        // A unary call needs exactly one response message. Zero bytes are a valid encoding of a
        // protobuf message with every field at its default, so this one answer fits all the
        // response types.
        StartWriteAndFinish(&empty_, grpc::WriteOptions(), grpc::Status::OK);
      }
    }
    // gRPC calls this last for a reactor, so the object, created with `new` in `CreateReactor`,
    // can free itself here.
    void OnDone() override { delete this; }

   private:
    bool streaming_;
    grpc::ByteBuffer request_;
    grpc::Slice slice_{""};
    // A member and not a local, because gRPC needs the buffer until the write has finished, which
    // is after `OnReadDone` returns.
    grpc::ByteBuffer empty_;
  };

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    {
      // Calls are created on gRPC's threads, so the list is locked. The block releases the lock
      // before the reactor is made.
      std::lock_guard lock(mu_);
      paths_.push_back(ctx->method());
    }
    // The generic service sees only the path, so the path decides whether the call is answered as
    // a stream or as a unary call.
    return new Reactor(ctx->method() == "/kestrorpc.ResourceMonitor/StreamInvoke");
  }

  std::mutex mu_;
  std::vector<std::string> paths_;
};

TEST(GrpcClientsTest, CallsCarryTheMethodPaths) {
  PathRecorder recorder;
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port; the number is written to `port` when the server
  // starts.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  // A generic service accepts any method name, so a misspelled path is recorded as it was sent and
  // shows up in the comparison below.
  builder.RegisterCallbackGenericService(&recorder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);

  auto channel = Connect("127.0.0.1:" + std::to_string(port));
  auto monitor = NewResourceMonitorClient(channel);
  auto engine = NewEngineClient(channel);
  // Each synchronous call returns before the next one starts, so the paths are recorded in the
  // order of the calls and can be compared as a list.
  EXPECT_TRUE(monitor->SupportsFeature(Background(), {}).ok());
  EXPECT_TRUE(monitor->Invoke(Background(), {}).ok());
  {
    auto stream = monitor->StreamInvoke(Background(), {});
    ASSERT_TRUE(stream.ok());
    // Reading to the end makes sure that the stream has reached the server, and its path is
    // recorded, before the next call.
    auto end = (*stream)->Recv();
    ASSERT_TRUE(end.ok()) << end.error().Message();
    EXPECT_FALSE(end->has_value());
  }
  EXPECT_TRUE(monitor->Call(Background(), {}).ok());
  EXPECT_TRUE(monitor->ReadResource(Background(), {}).ok());
  EXPECT_TRUE(monitor->RegisterResource(Background(), {}).ok());
  EXPECT_TRUE(monitor->RegisterResourceOutputs(Background(), {}).ok());
  EXPECT_TRUE(engine->Log(Background(), {}).ok());
  EXPECT_TRUE(engine->GetRootResource(Background(), {}).ok());
  EXPECT_TRUE(engine->SetRootResource(Background(), {}).ok());
  server->Shutdown();

  EXPECT_EQ(recorder.paths(), (std::vector<std::string>{
                                  "/kestrorpc.ResourceMonitor/SupportsFeature",
                                  "/kestrorpc.ResourceMonitor/Invoke",
                                  "/kestrorpc.ResourceMonitor/StreamInvoke",
                                  "/kestrorpc.ResourceMonitor/Call",
                                  "/kestrorpc.ResourceMonitor/ReadResource",
                                  "/kestrorpc.ResourceMonitor/RegisterResource",
                                  "/kestrorpc.ResourceMonitor/RegisterResourceOutputs",
                                  "/kestrorpc.Engine/Log",
                                  "/kestrorpc.Engine/GetRootResource",
                                  "/kestrorpc.Engine/SetRootResource",
                              }));
}

// Many calls in flight at once over one connection each complete exactly once, with their own
// answer.
TEST(GrpcClientsTest, ConcurrentCallsEachCompleteOnce) {
  FakeServices server({
      .invoke = [](const ResourceInvokeRequest& request,
                   InvokeResponse* response) -> std::optional<grpc::Status> {
        (*response->mutable_return_()->mutable_fields())["tok"].set_string_value(request.tok());
        return grpc::Status::OK;
      },
  });
  auto monitor = NewResourceMonitorClient(Connect(server.address()));
  // Enough to keep many calls in flight at once; more only slows the sanitizer builds, where
  // every gRPC call costs dozens of suppressed race reports from the uninstrumented libraries.
  constexpr int kCalls = 256;
  // One slot per call, so callbacks on different threads never share an element. The vectors get
  // their full size at once because atomics cannot be moved.
  std::vector<std::atomic<int>> completions(kCalls);
  std::vector<std::atomic<bool>> matched(kCalls);
  std::latch all_done(kCalls);
  // From several threads, as the runtime's tasks would.
  std::vector<std::thread> starters;
  constexpr int kThreads = 8;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    starters.emplace_back([&, t] {
      // The threads take the calls in strides: thread 3 starts calls 3, 11, 19 and so on up to
      // 251. Each of the 8 threads starts 32 calls, 256 in all, and no index is used twice.
      for (int i = t; i < kCalls; i += kThreads) {
        ResourceInvokeRequest request;
        request.set_tok("tok-" + std::to_string(i));
        monitor->Invoke(
            Background(), std::move(request), [&, i](kestro::Result<InvokeResponse> response) {
              // The `ok()` test comes first, so a failed response is never dereferenced. The
              // result is stored before the count below, so it is in place once the latch opens.
              matched[i] = response.ok() && response->return_().fields().at("tok").string_value() ==
                                                "tok-" + std::to_string(i);
              // Only the first completion counts down. A second one would push the latch below
              // zero, which is undefined; this way it shows as a count of 2 in the check below.
              if (completions[i].fetch_add(1) == 0) all_done.count_down();
            });
      }
    });
  }
  // All calls have been started once the threads are joined, so the client is not reset while one
  // of them is still using it.
  for (std::thread& t : starters) t.join();
  all_done.wait();
  monitor.reset();  // returns only once every callback has returned
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(completions[i].load(), 1) << i;
    ASSERT_TRUE(matched[i].load()) << i;
  }
  // Checks the server's side too: no request was lost or sent twice.
  EXPECT_EQ(server.recorder().Count("Invoke"), kCalls);
}

TEST(GrpcClientsTest, CallContextEndsTheCall) {
  // The two flags choose how the context ends the call. With both false, the call is cancelled
  // once the server holds it.
  struct Case {
    const char* name;
    bool cancel_before_start;
    bool expired_deadline;
    grpc::StatusCode want;
  };
  const Case cases[] = {
      {"cancelled in flight", false, false, grpc::StatusCode::CANCELLED},
      {"cancelled before the start", true, false, grpc::StatusCode::CANCELLED},
      {"deadline passed", false, true, grpc::StatusCode::DEADLINE_EXCEEDED},
  };
  // The server never answers: only the client's context can end the call.
  FakeServices server({
      .register_resource = [](const RegisterResourceRequest&, RegisterResourceResponse*)
          -> std::optional<grpc::Status> { return std::nullopt; },
  });
  auto monitor = NewResourceMonitorClient(Connect(server.address()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = kestro::CallContext::WithCancel(Background());
    if (c.expired_deadline) {
      // A deadline one second in the past has run out before the call starts, so the case needs no
      // waiting. The new context is derived from the cancellable one.
      ctx = ctx.WithDeadline(kestro::CallContext::Clock::now() - std::chrono::seconds(1));
    }
    if (c.cancel_before_start) cancel();
    std::latch done(1);
    kestro::Error error;
    monitor->RegisterResource(ctx, {}, [&](kestro::Result<RegisterResourceResponse> response) {
      // Written before the count down, so the test thread sees the error once `wait` returns. The
      // wait also keeps `error` and `done` alive until the callback has used them.
      error = response.error();
      done.count_down();
    });
    // Only the in-flight case has to wait for the server. The other two contexts are already over,
    // so their calls may never reach it.
    if (!c.cancel_before_start && !c.expired_deadline) {
      server.recorder().WaitForHeld(1);
      cancel();
    }
    done.wait();
    EXPECT_EQ(CodeOf(error), c.want) << error.Message();
    // Checks that the text names the same code as the error object; the description after it is
    // left open.
    EXPECT_TRUE(error.Message().starts_with("rpc error: code = " + CodeName(c.want) + " desc = "))
        << error.Message();
  }
}

// Destroying a client cancels its calls in flight and returns after their callbacks.
TEST(GrpcClientsTest, DestroyingAClientEndsItsCalls) {
  // Both handlers return no status, which leaves the call open, so only the client's destruction
  // can end it.
  FakeServices server({
      .invoke = [](const ResourceInvokeRequest&, InvokeResponse*) -> std::optional<grpc::Status> {
        return std::nullopt;
      },
      .log = [](const LogRequest&, google::protobuf::Empty*) -> std::optional<grpc::Status> {
        return std::nullopt;
      },
  });
  auto channel = Connect(server.address());
  auto monitor = NewResourceMonitorClient(channel);
  auto engine = NewEngineClient(channel);
  constexpr int kCalls = 3;
  // Atomic because several callbacks may run at the same time on different threads.
  std::atomic<int> cancelled{0};
  for (int i = 0; i < kCalls; ++i) {
    monitor->Invoke(Background(), {}, [&](kestro::Result<InvokeResponse> response) {
      if (CodeOf(response.error()) == grpc::StatusCode::CANCELLED) ++cancelled;
    });
  }
  engine->Log(Background(), {}, [&](kestro::Result<google::protobuf::Empty> response) {
    if (CodeOf(response.error()) == grpc::StatusCode::CANCELLED) ++cancelled;
  });
  // Waits for all four calls, three invokes and one log, so each is truly in flight when its
  // client is destroyed.
  server.recorder().WaitForHeld(kCalls + 1);
  monitor.reset();
  // Read right after `reset` without any waiting, so the count is 3 only if the destructor waited
  // for the callbacks. It also shows that the engine's call, on the same channel, was left alone.
  EXPECT_EQ(cancelled.load(), kCalls);
  // Ends the last open call and brings the count to 4.
  engine.reset();
  EXPECT_EQ(cancelled.load(), kCalls + 1);
}

// The in-place registration fills the caller's response, on an arena or not, and ends with the
// same errors as the other forms. The callback frees the arena the call's own state lived on,
// so a client that touched that state after its callback would read freed memory.
TEST(GrpcClientsTest, InPlaceRegistrationFillsTheCallersResponse) {
  const RegisterResourceResponse full = FullRegisterResourceResponse();
  // The request's name selects the answer, so one server serves all the cases.
  FakeServices server({
      .register_resource = [&](const RegisterResourceRequest& request,
                               RegisterResourceResponse* out) -> std::optional<grpc::Status> {
        if (request.name() == "held") return std::nullopt;  // until the call is cancelled
        if (request.name() == "refused") return grpc::Status(grpc::StatusCode::ABORTED, "no");
        // 200 levels do not parse on the client, so this answer ends as an INTERNAL error although
        // the server reports OK.
        if (request.name() == "deep") {
          *out->mutable_object() = Nested(200);
        } else {
          *out = full;
        }
        return grpc::Status::OK;
      },
  });
  // `name` goes into the request, where it picks the server's answer, and also labels the case in
  // failures.
  struct Case {
    const char* name;
    bool on_arena;
    bool cancel;
    grpc::StatusCode want;
  };
  const Case cases[] = {
      {"ok", true, false, grpc::StatusCode::OK},
      {"ok", false, false, grpc::StatusCode::OK},
      {"refused", true, false, grpc::StatusCode::ABORTED},
      {"deep", true, false, grpc::StatusCode::INTERNAL},
      {"held", true, true, grpc::StatusCode::CANCELLED},
      {"held", false, true, grpc::StatusCode::CANCELLED},
  };
  auto monitor = NewResourceMonitorClient(Connect(server.address()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.on_arena ? " on an arena" : " on the heap"));
    // Held by a pointer so that the callback can free it. It is created for the heap cases too,
    // where it simply stays empty.
    auto arena = std::make_unique<google::protobuf::Arena>();
    // With a null arena `CreateMessage` allocates on the heap, and the caller owns the result.
    google::protobuf::Arena* on = c.on_arena ? arena.get() : nullptr;
    auto* request = google::protobuf::Arena::CreateMessage<RegisterResourceRequest>(on);
    request->set_name(c.name);
    auto* response = google::protobuf::Arena::CreateMessage<RegisterResourceResponse>(on);
    // Owns the messages only in the heap cases. Those on the arena are freed with it, and deleting
    // them as well would free them twice.
    std::unique_ptr<RegisterResourceRequest> own_request(on == nullptr ? request : nullptr);
    std::unique_ptr<RegisterResourceResponse> own_response(on == nullptr ? response : nullptr);
    auto [ctx, cancel] = kestro::CallContext::WithCancel(Background());
    std::latch done(1);
    kestro::Error error;
    bool filled = false;
    monitor->RegisterResourceInPlace(ctx, *request, response, [&](kestro::Error err) {
      error = std::move(err);
      // The comparison must come before the arena is freed, because `response` may live on it.
      filled = MessageDifferencer::Equals(*response, full);
      arena.reset();
      // Last on purpose: after this the test thread may leave the loop's body and destroy
      // everything the callback refers to.
      done.count_down();
    });
    if (c.cancel) {
      server.recorder().WaitForHeld(1);
      cancel();
    }
    done.wait();
    // A successful call passes an empty error, which `CodeOf` reports as OK, so one comparison
    // serves every case.
    EXPECT_EQ(CodeOf(error), c.want) << error.Message();
    // The response must equal the server's full answer exactly when the call succeeded.
    EXPECT_EQ(filled, c.want == grpc::StatusCode::OK);
  }
}

TEST(GrpcClientsDeathTest, ClientCannotBeDestroyedFromItsCallback) {
  // This style runs the test program anew for the death test instead of only forking it, which
  // matters in a process that may already have threads of gRPC.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Server and client are created inside the statement, so they exist only in the child process
  // that is expected to die. The latch is never counted down; it keeps the child waiting until the
  // callback brings it down.
  EXPECT_DEATH(
      {
        FakeServices server;
        auto monitor = NewResourceMonitorClient(Connect(server.address()));
        std::latch never(1);
        monitor->Invoke(Background(), {}, [&](kestro::Result<InvokeResponse>) { monitor.reset(); });
        never.wait();
      },
      "a client may not be destroyed from a callback");
}

// A synchronous call blocks until its own completion has run, and here it would block one of the
// threads that run completions. The contract check must end the process rather than let it wait.
TEST(GrpcClientsDeathTest, NoSynchronousCallFromACallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FakeServices server;
        auto monitor = NewResourceMonitorClient(Connect(server.address()));
        std::latch never(1);
        monitor->Invoke(Background(), {}, [&](kestro::Result<InvokeResponse>) {
          (void)monitor->Invoke(Background(), {});
        });
        never.wait();
      },
      "a synchronous call may not be made from a callback");
}

// ---------------------------------------------------------------------------------------------
// StreamInvoke

TEST(GrpcStreamInvokeTest, YieldsTheResponsesThenTheEnd) {
  // Sends three numbered messages in both cases; the request's token decides whether the stream
  // then ends normally or with NOT_FOUND.
  FakeServices server({.stream_invoke = [](const ResourceInvokeRequest& request) {
    testing::StreamAnswer answer;
    for (int i = 0; i < 3; ++i) answer.responses.push_back(Numbered(i));
    if (request.tok() == "fail") answer.status = grpc::Status(grpc::StatusCode::NOT_FOUND, "gone");
    return answer;
  }});
  auto monitor = NewResourceMonitorClient(Connect(server.address()));
  for (const std::string tok : {"ok", "fail"}) {
    SCOPED_TRACE(tok);
    ResourceInvokeRequest request;
    request.set_tok(tok);
    auto stream = monitor->StreamInvoke(Background(), request);
    ASSERT_TRUE(stream.ok());
    // The failing stream must deliver its three messages too: the status only counts after
    // everything sent before it has been received.
    for (int i = 0; i < 3; ++i) {
      auto next = (*stream)->Recv();
      ASSERT_TRUE(next.ok()) << next.error().Message();
      ASSERT_TRUE(next->has_value());
      EXPECT_EQ((*next)->return_().fields().at("n").number_value(), i);
    }
    // The end (or the error) is final.
    for (int again = 0; again < 2; ++again) {
      auto end = (*stream)->Recv();
      if (tok == "ok") {
        ASSERT_TRUE(end.ok()) << end.error().Message();
        // A normal end is a success that holds no value, which sets it apart from an error.
        EXPECT_FALSE(end->has_value());
      } else {
        ASSERT_FALSE(end.ok());
        EXPECT_EQ(end.error().Message(), "rpc error: code = NotFound desc = gone");
      }
    }
    // The opening request has to reach the server with its content, just like that of a unary
    // call.
    EXPECT_EQ(server.recorder().Last<ResourceInvokeRequest>("StreamInvoke").tok(), tok);
  }
}

TEST(GrpcStreamInvokeTest, CancellationAndEarlyDestructionEndTheStream) {
  // Sends one message and, having no status, leaves the stream open, so it ends only from the
  // client's side.
  FakeServices server({.stream_invoke = [](const ResourceInvokeRequest&) {
    return testing::StreamAnswer{.responses = {Numbered(0)}, .status = std::nullopt};
  }});
  auto monitor = NewResourceMonitorClient(Connect(server.address()));

  auto [ctx, cancel] = kestro::CallContext::WithCancel(Background());
  auto stream = monitor->StreamInvoke(ctx, {});
  ASSERT_TRUE(stream.ok());
  // Receiving the first message proves that the stream is running before it is cancelled.
  ASSERT_TRUE((*stream)->Recv().ok());
  cancel();
  // The server sends nothing more, so without the cancellation this `Recv` would keep blocking.
  auto end = (*stream)->Recv();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(CodeOf(end.error()), grpc::StatusCode::CANCELLED);

  // A stream dropped while the server still holds it open, after its client is gone.
  auto open = monitor->StreamInvoke(Background(), {});
  ASSERT_TRUE(open.ok());
  server.recorder().WaitForHeld(1);
  // Returns although the stream is still open, because the client does not track its streams.
  monitor.reset();
  // `open` is a result holding the stream's pointer, so this destroys the stream itself. It must
  // return without the server having finished and without help from the client that opened it.
  open->reset();
}

}  // namespace
}  // namespace kestrorpc
