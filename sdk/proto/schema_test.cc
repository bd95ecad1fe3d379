// The schema as a peer sees it: every message's field numbers, names and types, the one-ofs, the
// enum, and the services' methods.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/util/sprintf.h"
#include "kestro/alias.pb.h"
#include "kestro/engine.pb.h"
#include "kestro/provider.pb.h"
#include "kestro/resource.pb.h"
#include "kestro/source.pb.h"

namespace kestrorpc {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// Spells a field's type the way the expected texts below do, with full names for messages and
// enums so that a type of the same short name elsewhere does not match.
std::string TypeText(const FieldDescriptor* field) {
  // Maps are tested first because a map field is also a repeated message field of a generated
  // entry type, and would otherwise print as "repeated" plus that entry's name. The recursion goes
  // one level: protobuf allows neither a map nor a repeated field as a map's key or value.
  // `providers` gives "map<string, string>".
  if (field->is_map()) {
    return kestro::Sprintf("map<%s, %s>", TypeText(field->message_type()->map_key()),
                           TypeText(field->message_type()->map_value()));
  }
  std::string base;
  if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
    base = field->message_type()->full_name();
  } else if (field->type() == FieldDescriptor::TYPE_ENUM) {
    base = field->enum_type()->full_name();
  } else {
    // For scalars this is the .proto keyword, such as "string" or "int32". For messages and enums
    // it would be just "message" or "enum", hence the two branches above.
    base = field->type_name();
  }
  return field->is_repeated() ? "repeated " + base : base;
}

// One line per field in number order: "<number> <name> <type>[ oneof <name>]".
std::string Describe(const Descriptor* message) {
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < message->field_count(); ++i) fields.push_back(message->field(i));
  // `field(i)` follows the order of declaration in the .proto file. Sorting by number, which is
  // unique within a message, keeps the text the same when declarations are merely moved around.
  std::sort(fields.begin(), fields.end(),
            [](auto* a, auto* b) { return a->number() < b->number(); });
  std::string out;
  for (const FieldDescriptor* field : fields) {
    out += kestro::Sprintf("%d %s %s", field->number(), field->name(), TypeText(field));
    // `real_containing_oneof` leaves out the synthetic one-of that proto3 creates for an
    // `optional` field, so only one-ofs written in the schema are printed. Field 1 of `Alias`
    // becomes "1 urn string oneof alias".
    if (const auto* oneof = field->real_containing_oneof()) out += " oneof " + oneof->name();
    out += "\n";
  }
  return out;
}

// One expected message: the .proto file that defines it, its name without the package (a nested
// message follows its parent after a dot), and the exact text `Describe` must give.
struct MessageCase {
  const char* file;
  const char* message;
  const char* fields;
};

// Both field tests below walk this table. Adjacent literals join into one string, and each field's
// line, the last included, ends in a newline; a message without fields has the empty string.
// Numbers may have gaps: `ReadResourceRequest` goes from 10 to 12. Adding, renaming or retyping a
// field of a listed message means changing its row too.
const MessageCase kMessages[] = {
    {"kestro/resource.proto", "SupportsFeatureRequest", "1 id string\n"},
    {"kestro/resource.proto", "SupportsFeatureResponse", "1 hasSupport bool\n"},
    {"kestro/resource.proto", "RegisterResourceRequest",
     "1 type string\n"
     "2 name string\n"
     "3 parent string\n"
     "4 custom bool\n"
     "5 object google.protobuf.Struct\n"
     "6 protect bool\n"
     "7 dependencies repeated string\n"
     "8 provider string\n"
     "9 propertyDependencies map<string, "
     "kestrorpc.RegisterResourceRequest.PropertyDependencies>\n"
     "10 deleteBeforeReplace bool\n"
     "11 version string\n"
     "12 ignoreChanges repeated string\n"
     "13 acceptSecrets bool\n"
     "14 additionalSecretOutputs repeated string\n"
     "15 aliasURNs repeated string\n"
     "16 importId string\n"
     "17 customTimeouts kestrorpc.RegisterResourceRequest.CustomTimeouts\n"
     "18 deleteBeforeReplaceDefined bool\n"
     "19 supportsPartialValues bool\n"
     "20 remote bool\n"
     "21 acceptResources bool\n"
     "22 providers map<string, string>\n"
     "23 replaceOnChanges repeated string\n"
     "24 pluginDownloadURL string\n"
     "25 retainOnDelete bool\n"
     "26 aliases repeated kestrorpc.Alias\n"
     "27 deletedWith string\n"
     "28 aliasSpecs bool\n"
     "29 sourcePosition kestrorpc.SourcePosition\n"},
    {"kestro/resource.proto", "RegisterResourceRequest.PropertyDependencies",
     "1 urns repeated string\n"},
    {"kestro/resource.proto", "RegisterResourceRequest.CustomTimeouts",
     "1 create string\n2 update string\n3 delete string\n"},
    {"kestro/resource.proto", "RegisterResourceResponse",
     "1 urn string\n"
     "2 id string\n"
     "3 object google.protobuf.Struct\n"
     "4 stable bool\n"
     "5 stables repeated string\n"
     "6 propertyDependencies map<string, "
     "kestrorpc.RegisterResourceResponse.PropertyDependencies>\n"},
    {"kestro/resource.proto", "RegisterResourceResponse.PropertyDependencies",
     "1 urns repeated string\n"},
    {"kestro/resource.proto", "RegisterResourceOutputsRequest",
     "1 urn string\n2 outputs google.protobuf.Struct\n"},
    {"kestro/resource.proto", "ReadResourceRequest",
     "1 id string\n"
     "2 type string\n"
     "3 name string\n"
     "4 parent string\n"
     "5 properties google.protobuf.Struct\n"
     "6 dependencies repeated string\n"
     "7 provider string\n"
     "8 version string\n"
     "9 acceptSecrets bool\n"
     "10 additionalSecretOutputs repeated string\n"
     "12 acceptResources bool\n"
     "13 pluginDownloadURL string\n"
     "14 sourcePosition kestrorpc.SourcePosition\n"},
    {"kestro/resource.proto", "ReadResourceResponse",
     "1 urn string\n2 properties google.protobuf.Struct\n"},
    {"kestro/resource.proto", "ResourceInvokeRequest",
     "1 tok string\n"
     "2 args google.protobuf.Struct\n"
     "3 provider string\n"
     "4 version string\n"
     "5 acceptResources bool\n"
     "6 pluginDownloadURL string\n"
     "7 sourcePosition kestrorpc.SourcePosition\n"},
    {"kestro/provider.proto", "InvokeResponse",
     "1 return google.protobuf.Struct\n2 failures repeated kestrorpc.CheckFailure\n"},
    {"kestro/provider.proto", "CheckFailure", "1 property string\n2 reason string\n"},
    {"kestro/provider.proto", "CallRequest",
     "1 tok string\n"
     "2 args google.protobuf.Struct\n"
     "3 argDependencies map<string, kestrorpc.CallRequest.ArgumentDependencies>\n"
     "4 provider string\n"
     "5 version string\n"
     "6 project string\n"
     "7 stack string\n"
     "8 config map<string, string>\n"
     "9 configSecretKeys repeated string\n"
     "10 dryRun bool\n"
     "11 parallel int32\n"
     "12 monitorEndpoint string\n"
     "13 pluginDownloadURL string\n"
     "14 organization string\n"
     "15 sourcePosition kestrorpc.SourcePosition\n"},
    {"kestro/provider.proto", "CallRequest.ArgumentDependencies", "1 urns repeated string\n"},
    {"kestro/provider.proto", "CallResponse",
     "1 return google.protobuf.Struct\n"
     "2 returnDependencies map<string, kestrorpc.CallResponse.ReturnDependencies>\n"
     "3 failures repeated kestrorpc.CheckFailure\n"},
    {"kestro/provider.proto", "CallResponse.ReturnDependencies", "1 urns repeated string\n"},
    {"kestro/alias.proto", "Alias",
     "1 urn string oneof alias\n2 spec kestrorpc.Alias.Spec oneof alias\n"},
    {"kestro/alias.proto", "Alias.Spec",
     "1 name string\n"
     "2 type string\n"
     "3 stack string\n"
     "4 project string\n"
     "5 parentUrn string oneof parent\n"
     "6 noParent bool oneof parent\n"},
    {"kestro/source.proto", "SourcePosition", "1 uri string\n2 line int32\n3 column int32\n"},
    {"kestro/engine.proto", "LogRequest",
     "1 severity kestrorpc.LogSeverity\n"
     "2 message string\n"
     "3 urn string\n"
     "4 streamId int32\n"
     "5 ephemeral bool\n"},
    {"kestro/engine.proto", "GetRootResourceRequest", ""},
    {"kestro/engine.proto", "GetRootResourceResponse", "1 urn string\n"},
    {"kestro/engine.proto", "SetRootResourceRequest", "1 urn string\n"},
    {"kestro/engine.proto", "SetRootResourceResponse", ""},
};

TEST(SchemaTest, MessagesHaveTheProtocolsFields) {
  for (const MessageCase& c : kMessages) {
    SCOPED_TRACE(c.message);
    // The generated pool holds the descriptors of the message code linked into this binary, so the
    // test examines the compiled schema and reads no .proto file. For "Alias.Spec" the name looked
    // up is "kestrorpc.Alias.Spec".
    const Descriptor* message = DescriptorPool::generated_pool()->FindMessageTypeByName(
        std::string("kestrorpc.") + c.message);
    // An assertion and not an expectation, because the next lines dereference the pointer.
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->file()->name(), c.file);
    // The whole text is compared, so an extra field fails just as a missing or renumbered one
    // does.
    EXPECT_EQ(Describe(message), c.fields);
  }
}

// By default protobuf derives the JSON name by dropping underscores and capitalising the letter
// after each: `has_support` would become `hasSupport` and fail here. Names already in camel case
// pass unchanged, including ones with a run of capitals such as `aliasURNs`.
TEST(SchemaTest, FieldNamesAreTheirJsonNames) {
  for (const MessageCase& c : kMessages) {
    const Descriptor* message = DescriptorPool::generated_pool()->FindMessageTypeByName(
        std::string("kestrorpc.") + c.message);
    ASSERT_NE(message, nullptr) << c.message;
    for (int i = 0; i < message->field_count(); ++i) {
      EXPECT_EQ(message->field(i)->json_name(), message->field(i)->name()) << c.message;
    }
  }
}

// Package and syntax both affect what a peer sees. The package is part of each message's full name
// and of the method paths gRPC sends, and proto3 leaves a plain scalar field off the wire when it
// holds its default value.
TEST(SchemaTest, FilesAreProto3InThePackage) {
  for (const char* name : {"kestro/resource.proto", "kestro/engine.proto", "kestro/provider.proto",
                           "kestro/alias.proto", "kestro/source.proto"}) {
    const auto* file = DescriptorPool::generated_pool()->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->package(), "kestrorpc") << name;
    EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3) << name;
  }
}

// Senders put the number on the wire, not the name, so both are pinned. Values are visited in
// order of declaration, and each number must equal its position: "DEBUG" is 0 and "ERROR" is 3.
TEST(SchemaTest, LogSeverityValues) {
  const auto* severity = LogSeverity_descriptor();
  // Stops the test on a different count, since the loop below indexes four values and four names.
  ASSERT_EQ(severity->value_count(), 4);
  const char* names[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(severity->value(i)->name(), names[i]);
    EXPECT_EQ(severity->value(i)->number(), i);
  }
}

// Works in two passes: the first compares the number of methods per service, which catches a
// method the table lacks; the second looks up each row, which catches one that is missing or has
// another signature.
TEST(SchemaTest, ServicesHaveTheProtocolsMethods) {
  struct MethodCase {
    const char* service;
    const char* method;
    const char* input;
    const char* output;
    // Whether the server answers with a stream of `output` messages instead of a single one.
    // `StreamInvoke` is the one row where this is true.
    bool server_streaming;
  };
  const MethodCase methods[] = {
      {"ResourceMonitor", "SupportsFeature", "kestrorpc.SupportsFeatureRequest",
       "kestrorpc.SupportsFeatureResponse", false},
      {"ResourceMonitor", "Invoke", "kestrorpc.ResourceInvokeRequest", "kestrorpc.InvokeResponse",
       false},
      {"ResourceMonitor", "StreamInvoke", "kestrorpc.ResourceInvokeRequest",
       "kestrorpc.InvokeResponse", true},
      {"ResourceMonitor", "Call", "kestrorpc.CallRequest", "kestrorpc.CallResponse", false},
      {"ResourceMonitor", "ReadResource", "kestrorpc.ReadResourceRequest",
       "kestrorpc.ReadResourceResponse", false},
      {"ResourceMonitor", "RegisterResource", "kestrorpc.RegisterResourceRequest",
       "kestrorpc.RegisterResourceResponse", false},
      {"ResourceMonitor", "RegisterResourceOutputs", "kestrorpc.RegisterResourceOutputsRequest",
       "google.protobuf.Empty", false},
      {"Engine", "Log", "kestrorpc.LogRequest", "google.protobuf.Empty", false},
      {"Engine", "GetRootResource", "kestrorpc.GetRootResourceRequest",
       "kestrorpc.GetRootResourceResponse", false},
      {"Engine", "SetRootResource", "kestrorpc.SetRootResourceRequest",
       "kestrorpc.SetRootResourceResponse", false},
  };
  for (const char* service_name : {"ResourceMonitor", "Engine"}) {
    const auto* service = DescriptorPool::generated_pool()->FindServiceByName(
        std::string("kestrorpc.") + service_name);
    ASSERT_NE(service, nullptr) << service_name;
    int expected = 0;
    // Adds 1 for each row of this service, as a true comparison converts to 1: 7 for
    // "ResourceMonitor" and 3 for "Engine". Making one side a `std::string` compares the
    // characters and not the pointers.
    for (const MethodCase& m : methods) expected += std::string(m.service) == service_name;
    EXPECT_EQ(service->method_count(), expected) << service_name;
  }
  for (const MethodCase& m : methods) {
    SCOPED_TRACE(m.method);
    // A method's full name hangs under its service, as in "kestrorpc.Engine.Log".
    const auto* method = DescriptorPool::generated_pool()->FindMethodByName(
        std::string("kestrorpc.") + m.service + "." + m.method);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->input_type()->full_name(), m.input);
    EXPECT_EQ(method->output_type()->full_name(), m.output);
    // No method in the table takes a stream of requests, so this needs no column of its own.
    EXPECT_FALSE(method->client_streaming());
    EXPECT_EQ(method->server_streaming(), m.server_streaming);
  }
}

}  // namespace
}  // namespace kestrorpc
