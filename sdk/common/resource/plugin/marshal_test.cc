/*
 * Checks how property values, assets and archives become protobuf messages, and what is logged on
 * the way. The conversion tests are tables: a case pairs a value and a string of option letters
 * with the expected wire JSON, and ExpectMarshals converts the value under the key "k" and
 * compares the two messages. Separate tests cover errors, key order and options at nested levels.
 * The log test reads lines through LogCapture, which hooks a process-wide filter and raises the
 * global verbosity, so one capture at a time may be alive.
 */
#include "common/resource/plugin/marshal.h"

#include <glog/logging.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/resource/plugin/signatures.h"
#include "common/resource/plugin/testing/wire_testing.h"
#include "common/util/logging/logging.h"

namespace kestro::resource::plugin {
namespace {

using ::testing::HasSubstr;
using testing::Json;
using testing::kDropped;
using testing::kHelloHash;
using testing::Opts;
using testing::SameWire;
using testing::WireValue;

const URN kURN("urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs");
const URN kOtherURN("urn:kestro:dev::proj::aws:s3/bucket:Bucket::other");

PropertyValue Str(const char* s) { return NewStringProperty(s); }
PropertyValue Num(double d) { return NewNumberProperty(d); }
PropertyValue Object(std::initializer_list<std::pair<const PropertyKey, PropertyValue>> kv) {
  return PropertyValue(PropertyMap(kv));
}
// The element only picks the sentinel: its content does not reach the wire, so an empty or zero
// value of the wanted kind is enough.
PropertyValue Unknown(PropertyValue element) { return MakeComputed(std::move(element)); }
PropertyValue OutputOf(PropertyValue element, bool known, bool secret, std::vector<URN> deps = {}) {
  return NewOutputProperty(Output{
      .Element = std::move(element), .Known = known, .Secret = secret, .Dependencies = deps});
}
PropertyValue TextAsset(std::string text, std::string hash = "") {
  return PropertyValue(std::make_shared<Asset>(Asset{.Hash = hash, .Text = text}));
}

struct MarshalCase {
  const char* name;
  PropertyValue v;
  const char* flags;
  std::string want;  // JSON with placeholders (wire_testing.h), or kDropped
};

// The ASSERT lines return from this helper only, so the loop of the calling test goes on with its
// next case after a failure.
void ExpectMarshals(const MarshalCase& c) {
  SCOPED_TRACE(c.name);
  Result<std::optional<google::protobuf::Value>> got =
      MarshalPropertyValue("k", c.v, Opts(c.flags));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  if (c.want == kDropped) {
    // The streamed text is evaluated only when the expectation fails, which is when `got` holds a
    // value to print.
    EXPECT_FALSE(got->has_value()) << Json(**got);
    return;
  }
  ASSERT_TRUE(got->has_value());
  const google::protobuf::Value want = WireValue(c.want);
  EXPECT_TRUE(SameWire(**got, want)) << "got " << Json(**got) << "\nwant " << Json(want);
}

// SkipNulls acts on map members only, so a null array element stays. A dropped unknown vanishes
// from its array and closes the gap: 1, unknown, 3 becomes [1, 3]. An object that loses its only
// member is still written.
TEST(MarshalPropertyValueTest, ScalarsArraysAndObjects) {
  const MarshalCase cases[] = {
      {"null", PropertyValue(), "", "null"},
      {"bool", NewBoolProperty(true), "", "true"},
      {"number", Num(2.5), "", "2.5"},
      {"string", Str("s"), "", R"("s")"},
      {"null member kept", Object({{"n", PropertyValue()}, {"a", Num(1)}}), "",
       R"({"n": null, "a": 1})"},
      {"null member skipped", Object({{"n", PropertyValue()}, {"a", Num(1)}}), "N", R"({"a": 1})"},
      {"internal key kept", Object({{"__x", Num(1)}, {"a", Num(2)}}), "", R"({"__x": 1, "a": 2})"},
      {"internal key skipped", Object({{"__x", Num(1)}, {"a", Num(2)}}), "I", R"({"a": 2})"},
      {"null array element is kept", NewArrayProperty({PropertyValue()}), "N", "[null]"},
      {"unknown array element dropped", NewArrayProperty({Num(1), Unknown(Str("")), Num(3)}), "",
       "[1, 3]"},
      {"unknown array element kept", NewArrayProperty({Num(1), Unknown(Str("")), Num(3)}), "K",
       R"([1, "$USTR", 3])"},
      {"unknown object member dropped", Object({{"u", Unknown(Num(0))}}), "", "{}"},
  };
  for (const MarshalCase& c : cases) ExpectMarshals(c);
}

// The sentinel follows the innermost element: a computed of a computed number gives the number
// sentinel, a computed of an output holding a bool the bool one. A null element is written as null
// even with KeepUnknowns.
TEST(MarshalPropertyValueTest, Unknowns) {
  const MarshalCase cases[] = {
      {"bool", Unknown(NewBoolProperty(false)), "K", R"("$UBOOL")"},
      {"number", Unknown(Num(0)), "K", R"("$UNUM")"},
      {"string", Unknown(Str("")), "K", R"("$USTR")"},
      {"array", Unknown(NewArrayProperty({})), "K", R"("$UARR")"},
      {"object", Unknown(Object({})), "K", R"("$UOBJ")"},
      {"asset", Unknown(PropertyValue(std::make_shared<Asset>())), "K", R"("$UASSET")"},
      {"archive", Unknown(PropertyValue(std::make_shared<Archive>())), "K", R"("$UARCH")"},
      {"computed of computed", Unknown(Unknown(Num(0))), "K", R"("$UNUM")"},
      {"computed of output", Unknown(OutputOf(NewBoolProperty(false), true, false)), "K",
       R"("$UBOOL")"},
      {"computed of null", Unknown(PropertyValue()), "K", "null"},
      {"dropped", Unknown(Str("")), "", kDropped},
  };
  for (const MarshalCase& c : cases) ExpectMarshals(c);
}

// A downgraded unknown output has a null element and is written as the string sentinel; a kept one
// is an object without "value", and KeepUnknowns adds no sentinel to it. Dropping the unknown
// inside a secret removes only the "value", not the secret object.
TEST(MarshalPropertyValueTest, SecretsAndOutputValues) {
  const MarshalCase cases[] = {
      {"secret kept", MakeSecret(Str("s")), "S", R"({"$SIG": "$SECRET", "value": "s"})"},
      {"secret as plain value", MakeSecret(Str("s")), "", R"("s")"},
      {"secret of unknown, unknowns dropped", MakeSecret(Unknown(Str(""))), "S",
       R"({"$SIG": "$SECRET"})"},
      // Downgraded output values.
      {"known output", OutputOf(Str("v"), true, false, {kURN}), "", R"("v")"},
      {"unknown output kept", OutputOf(PropertyValue(), false, false), "K", R"("$USTR")"},
      {"unknown output dropped", OutputOf(PropertyValue(), false, false), "", kDropped},
      {"unknown secret output", OutputOf(PropertyValue(), false, true), "SK",
       R"({"$SIG": "$SECRET", "value": "$USTR"})"},
      {"known secret output", OutputOf(Str("v"), true, true), "S",
       R"({"$SIG": "$SECRET", "value": "v"})"},
      {"known secret output, secrets plain", OutputOf(Str("v"), true, true), "", R"("v")"},
      // Output values kept.
      {"unknown secret output value", OutputOf(PropertyValue(), false, true), "SKO",
       R"({"$SIG": "$OUTPUT", "secret": true})"},
      {"known output value with dependencies", OutputOf(Str("v"), true, false, {kURN, kOtherURN}),
       "O",
       R"({"$SIG": "$OUTPUT", "value": "v", "dependencies": [
            "urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs",
            "urn:kestro:dev::proj::aws:s3/bucket:Bucket::other"]})"},
      {"known output value holding a secret", OutputOf(MakeSecret(Num(1)), true, false), "OS",
       R"({"$SIG": "$OUTPUT", "value": {"$SIG": "$SECRET", "value": 1}})"},
  };
  for (const MarshalCase& c : cases) ExpectMarshals(c);
}

// An empty ID marks a custom resource whose ID is not known yet. As a plain value it gives the
// string sentinel or is dropped; within a kept reference it is written as an empty "id" even
// without KeepUnknowns. A component has no "id" at all.
TEST(MarshalPropertyValueTest, ResourceReferences) {
  const PropertyValue custom = MakeCustomResourceReference(kURN, "bucket-id", "6.0.0");
  const PropertyValue pending = MakeCustomResourceReference(kURN, "", "");
  const PropertyValue component = MakeComponentResourceReference(kURN, "");
  const MarshalCase cases[] = {
      {"custom as its ID", custom, "", R"("bucket-id")"},
      {"component as its URN", component, "",
       R"("urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs")"},
      {"unknown ID kept", pending, "K", R"("$USTR")"},
      {"unknown ID dropped", pending, "", kDropped},
      {"custom kept", custom, "F",
       R"({"$SIG": "$REF", "urn": "urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs",
           "id": "bucket-id", "packageVersion": "6.0.0"})"},
      {"custom with unknown ID kept", pending, "F",
       R"({"$SIG": "$REF", "urn": "urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs", "id": ""})"},
      {"component kept", component, "F",
       R"({"$SIG": "$REF", "urn": "urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs"})"},
  };
  for (const MarshalCase& c : cases) ExpectMarshals(c);
}

TEST(MarshalPropertyValueTest, AssetsAndArchives) {
  auto member = std::make_shared<Asset>(Asset{.Text = "x"});
  auto nested = std::make_shared<Archive>(Archive{.Path = "dir"});
  // Both cases that share this record leave ComputeAssetHashes off, so neither changes it for the
  // other.
  const PropertyValue archive(std::make_shared<Archive>(
      Archive{.Hash = "h", .Assets = ArchiveMembers{{"a", member}, {"sub", nested}}}));
  // Empty fields of a record are left out, but an engaged, empty member list is written as an
  // empty "assets", which tells it from an archive that has a path. A hash already given is kept
  // even with ComputeAssetHashes.
  const MarshalCase cases[] = {
      {"asset", TextAsset("hello", "h"), "", R"({"$SIG": "$ASSET", "hash": "h", "text": "hello"})"},
      {"asset without hash", TextAsset("hello"), "", R"({"$SIG": "$ASSET", "text": "hello"})"},
      {"asset hash computed", TextAsset("hello"), "H",
       Sprintf(R"({"$SIG": "$ASSET", "hash": "%s", "text": "hello"})", kHelloHash)},
      {"asset hash kept as given", TextAsset("hello", "h"), "H",
       R"({"$SIG": "$ASSET", "hash": "h", "text": "hello"})"},
      {"asset elided", TextAsset("hello", "h"), "EH", R"({"$SIG": "$ASSET", "hash": "h"})"},
      {"path and uri asset",
       PropertyValue(std::make_shared<Asset>(Asset{.Path = "p", .URI = "file:///p"})), "",
       R"({"$SIG": "$ASSET", "path": "p", "uri": "file:///p"})"},
      {"assets archive", archive, "",
       R"({"$SIG": "$ARCHIVE", "hash": "h", "assets": {
            "a": {"$SIG": "$ASSET", "text": "x"},
            "sub": {"$SIG": "$ARCHIVE", "path": "dir"}}})"},
      {"empty assets archive",
       PropertyValue(std::make_shared<Archive>(Archive{.Assets = ArchiveMembers{}})), "",
       R"({"$SIG": "$ARCHIVE", "assets": {}})"},
      {"archive elided", archive, "E", R"({"$SIG": "$ARCHIVE", "hash": "h"})"},
  };
  for (const MarshalCase& c : cases) ExpectMarshals(c);
}

// Marshalling writes to its input here: the hash is read back through the caller's own pointer, so
// other holders of the asset see it too.
TEST(MarshalPropertyValueTest, ComputedHashIsStoredInTheSharedRecord) {
  auto asset = std::make_shared<Asset>(Asset{.Text = "hello"});
  ASSERT_TRUE(MarshalAsset(asset, Opts("H")).ok());
  EXPECT_EQ(asset->Hash, kHelloHash);
}

// The letters "RK" show that RejectUnknowns wins over KeepUnknowns. An unknown inside an array is
// reported under the key of the array's member, without an index.
TEST(MarshalPropertyValueTest, Errors) {
  const struct {
    const char* name;
    PropertyValue v;
    const char* flags;
    std::string want;  // the message, or its beginning when it ends in "..."
  } cases[] = {
      {"unknown rejected", Unknown(Str("")), "RK", R"(unexpected unknown property value for "k")"},
      {"unknown inside an array", NewArrayProperty({Num(1), Unknown(Num(0))}), "R",
       R"(unexpected unknown property value for "k")"},
      {"unknown output rejected", OutputOf(PropertyValue(), false, false), "R",
       R"(unexpected unknown property value for "k")"},
      {"unknown reference ID rejected", MakeCustomResourceReference(kURN, "", ""), "R",
       R"(unexpected unknown property value for "k")"},
      {"asset rejected", TextAsset("x"), "A", R"(unexpected Asset property value for "k")"},
      {"archive rejected", PropertyValue(std::make_shared<Archive>(Archive{.Path = "p"})), "A",
       R"(unexpected Asset Archive property value for "k")"},
      {"asset hash failure",
       PropertyValue(std::make_shared<Asset>(Asset{.Path = "/nonexistent/kestro-asset"})), "H",
       "failed to compute asset hash: failed to open asset file '/nonexistent/kestro-asset': ..."},
      {"archive hash failure",
       PropertyValue(std::make_shared<Archive>(Archive{.Path = "/nonexistent/kestro-archive"})),
       "H", "failed to compute archive hash: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = MarshalPropertyValue("k", c.v, Opts(c.flags));
    ASSERT_FALSE(got.ok());
    if (c.want.ends_with("...")) {
      // Only the three dots are cut, so the text before them, up to its trailing space, must open
      // the message; the rest comes from the failed file access.
      EXPECT_THAT(got.error().Message(),
                  ::testing::StartsWith(c.want.substr(0, c.want.size() - 3)));
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

// The keys are walked as "0", "a", "b": "0" converts, "a" fails and "b" is not reached, although
// it was listed first. An error naming "b" would mean that insertion order had leaked through.
TEST(MarshalPropertiesTest, FirstErrorInKeyOrderEndsTheConversion) {
  PropertyMap props{{"b", Unknown(Str(""))}, {"a", Unknown(Str(""))}, {"0", Num(1)}};
  auto got = MarshalProperties(props, Opts("R"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), R"(unexpected unknown property value for "a")");
}

// Traced through: "__top" goes at the top level, "__inner" and "n" go inside "outer", and the
// object in "list" loses "__x" but stays in its array as an empty object.
TEST(MarshalPropertiesTest, NestedKeysAndOptionsApplyAtEveryLevel) {
  PropertyMap props{{"outer", Object({{"__inner", Num(1)},
                                      {"n", PropertyValue()},
                                      {"list", NewArrayProperty({Object({{"__x", Num(2)}})})}})},
                    {"__top", Num(3)}};
  auto got = MarshalProperties(props, Opts("NI"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  const auto want = testing::WireStruct(R"({"outer": {"list": [{}]}})");
  EXPECT_TRUE(SameWire(*got, want)) << Json(*got);
}

TEST(MarshalBuildersTest, Kinds) {
  EXPECT_EQ(MarshalNull().kind_case(), google::protobuf::Value::kNullValue);
  EXPECT_EQ(MarshalString("x").string_value(), "x");
  google::protobuf::Struct s;
  (*s.mutable_fields())["a"] = MarshalString("b");
  EXPECT_EQ(MarshalStruct(s).struct_value().fields().at("a").string_value(), "b");
}

// Records the log lines written while it lives, at verbosity 9.
class LogCapture {
 public:
  LogCapture() : saved_v_(FLAGS_v) {
    static std::once_flag once;
    // The filter is added once per process and stays registered, so it must not refer to one
    // capture; it finds the current one through `active_` and ignores lines while that is null.
    std::call_once(once, [] {
      util::logging::AddFilter([](std::string_view line) {
        std::lock_guard lock(mu_);
        if (active_ != nullptr) active_->emplace_back(line);
        return std::string(line);
      });
    });
    std::lock_guard lock(mu_);
    // A second capture alive at the same time would take over this pointer, and its end would
    // leave the first without lines.
    active_ = &lines_;
    FLAGS_v = 9;
  }
  ~LogCapture() {
    std::lock_guard lock(mu_);
    // Cleared under the lock before `lines_` is destroyed; otherwise the filter could append to a
    // dead vector.
    active_ = nullptr;
    FLAGS_v = saved_v_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Static, since the filter outlives each capture. It guards `active_` and the vector that points
  // to.
  static inline std::mutex mu_;
  static inline std::vector<std::string>* active_ = nullptr;
  int saved_v_;
  std::vector<std::string> lines_;
};

// The text "hunter2" lies in a member of an object beneath the secret, and such members are logged
// one by one, so the mask has to reach below the top value. The flag sets write the secret as a
// plain value, as a secret object and as a kept output value.
TEST(MarshalPropertiesTest, LogsEveryPropertyButNeverASecret) {
  PropertyMap props{{"plain", Str("visible")},
                    {"token", MakeSecret(Object({{"password", Str("hunter2")}}))},
                    {"out", OutputOf(Object({{"password", Str("hunter2")}}), true, true)},
                    {"n", PropertyValue()}};
  for (const char* flags : {"N", "NS", "NSO"}) {
    SCOPED_TRACE(flags);
    LogCapture capture;
    ASSERT_TRUE(MarshalProperties(props, Opts(flags)).ok());
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_THAT(lines, ::testing::Contains("Marshaling property for RPC[]: plain={visible}"));
    EXPECT_THAT(lines, ::testing::Contains("Marshaling property for RPC[]: token={[secret]}"));
    EXPECT_THAT(lines, ::testing::Contains("Skipping null property for RPC[]: n (as requested)"));
    for (const std::string& line : lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("hunter2")));
  }
}

// A secret is not among the elements a computed value may have, so the conversion aborts instead
// of returning an error. EXPECT_DEATH matches the text as a regular expression against the child
// process's error output, hence the escaped brackets.
TEST(MarshalPropertyValueDeathTest, SecretInsideAnUnknownIsAProgrammingError) {
  EXPECT_DEATH((void)MarshalPropertyValue("k", Unknown(MakeSecret(Str("s"))), Opts("K")),
               "Unexpected output/computed property element in RPC\\[\\]");
}

}  // namespace
}  // namespace kestro::resource::plugin
