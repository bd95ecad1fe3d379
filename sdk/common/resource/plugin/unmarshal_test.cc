/*
 * Table-driven tests for decoding protobuf Struct and Value messages into property values. Most
 * cases write the wire value as JSON with placeholders, decode it under options built from a
 * string of flag letters, and compare either the printed form of the result or the error message.
 * The later tests build messages by hand where JSON will not do, such as a Value with no kind or
 * 100000 levels of nesting, and check the member visitor against the whole-map decoder. The last
 * test captures log lines through a process-wide filter, so it has shared state to set up and put
 * back in order.
 */
#include "common/resource/plugin/unmarshal.h"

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

using google::protobuf::Struct;
using google::protobuf::Value;
using testing::Describe;
using testing::kDropped;
using testing::kHelloHash;
using testing::Opts;
using testing::WireStruct;
using testing::WireValue;

// A decode that must succeed. Results are compared as printed text, so a change in the output of
// Describe shows up in these tables as well as a change in the decoder.
struct UnmarshalCase {
  const char* name;
  std::string json;  // the wire value, JSON with placeholders (wire_testing.h)
  // Letters for Opts, which combine: "SK" asks for what "S" and "K" each ask for. An empty string
  // turns on none of them.
  const char* flags;
  std::string want;  // Describe of the result, or kDropped
};

// Decodes one case under the key "k" and compares what comes out. A dropped value is still a
// success, so the error check comes first and the optional is looked at afterwards.
void ExpectUnmarshals(const UnmarshalCase& c) {
  SCOPED_TRACE(c.name);
  const Value wire = WireValue(c.json);
  Result<std::optional<PropertyValue>> got = UnmarshalPropertyValue("k", &wire, Opts(c.flags));
  // A failed ASSERT returns from this helper alone, so the caller's loop still goes on to the
  // remaining cases; SCOPED_TRACE tells which case a failure belongs to.
  ASSERT_TRUE(got.ok()) << got.error().Message();
  if (c.want == kDropped) {
    // The streamed Describe is evaluated when the expectation fails, which is exactly when the
    // optional holds a value, so the dereference does not touch an empty optional.
    EXPECT_FALSE(got->has_value()) << Describe(**got);
    return;
  }
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(Describe(**got), c.want);
}

// A decode that must fail. The key in most messages is "k", because ExpectFails passes that name;
// a message about a nested member can carry the inner key instead.
struct ErrorCase {
  const char* name;
  std::string json;
  const char* flags;
  std::string want;  // the message, or its beginning when it ends in "..."
};

// The counterpart of ExpectUnmarshals for errors: the message is compared whole, unless the case
// asks for a prefix match.
void ExpectFails(const ErrorCase& c) {
  SCOPED_TRACE(c.name);
  const Value wire = WireValue(c.json);
  Result<std::optional<PropertyValue>> got = UnmarshalPropertyValue("k", &wire, Opts(c.flags));
  ASSERT_FALSE(got.ok());
  if (c.want.ends_with("...")) {
    // Cuts the three dots off before comparing: "unexpected asset URI of type []interface {}..."
    // must begin with "unexpected asset URI of type []interface {}", and whatever follows is left
    // unchecked.
    EXPECT_THAT(got.error().Message(), ::testing::StartsWith(c.want.substr(0, c.want.size() - 3)));
  } else {
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// A macro rather than a constant, because the tables splice it between string literals, and the
// compiler joins adjacent literals but not a variable.
#define URN_TEXT "urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs"

TEST(UnmarshalPropertyValueTest, ScalarsArraysAndObjects) {
  // The two sentinel look-alikes must come back as ordinary strings even with unknowns kept, so a
  // sentinel has to match in full. A dropped unknown leaves null in a list, which keeps later
  // elements at their index ([1, unknown, 3] gives [1,null,3]), whereas in an object the member
  // disappears. Skipping internal keys reaches nested objects too: "__y" inside "a" goes as well,
  // leaving {a:{}}.
  const UnmarshalCase cases[] = {
      {"null", "null", "", "null"},
      {"bool", "true", "", "true"},
      {"number", "2.5", "", "2.5"},
      {"string", R"("s")", "", R"("s")"},
      {"near sentinel", R"("04da6b54-80e4-46f7-96ec-b56ff0331ba8")", "K",
       R"("04da6b54-80e4-46f7-96ec-b56ff0331ba8")"},
      {"sentinel prefix", R"("04da6b54-80e4-46f7-96ec-b56ff0331ba")", "K",
       R"("04da6b54-80e4-46f7-96ec-b56ff0331ba")"},
      {"list with dropped unknown", R"([1, "$USTR", 3])", "", "[1,null,3]"},
      {"list with kept unknown", R"([1, "$USTR", 3])", "K", R"([1,computed(""),3])"},
      {"object", R"({"n": null, "a": 1, "__x": 2})", "", "{__x:2,a:1,n:null}"},
      {"object, nulls skipped", R"({"n": null, "a": 1})", "N", "{a:1}"},
      {"object, internal keys skipped", R"({"__x": 1, "a": {"__y": 2}})", "I", "{a:{}}"},
      {"object, unknown member dropped", R"({"u": "$UNUM"})", "", "{}"},
  };
  for (const UnmarshalCase& c : cases) ExpectUnmarshals(c);
}

TEST(UnmarshalPropertyValueTest, Unknowns) {
  // Each placeholder stands for an unknown of one type, and the kept result carries an empty
  // element of that type, such as false, 0 or []. Without "K" the value is dropped, which is a
  // success without a value and not an error.
  const UnmarshalCase cases[] = {
      {"bool", R"("$UBOOL")", "K", "computed(false)"},
      {"number", R"("$UNUM")", "K", "computed(0)"},
      {"string", R"("$USTR")", "K", R"(computed(""))"},
      {"array", R"("$UARR")", "K", "computed([])"},
      {"object", R"("$UOBJ")", "K", "computed({})"},
      {"asset", R"("$UASSET")", "K", R"(computed(asset(hash="",text="",path="",uri="")))"},
      {"archive", R"("$UARCH")", "K", R"(computed(archive(hash="",path="",uri="",assets=none)))"},
      {"dropped", R"("$UOBJ")", "", kDropped},
  };
  for (const UnmarshalCase& c : cases) ExpectUnmarshals(c);
}

TEST(UnmarshalPropertyValueTest, Secrets) {
  // Without "S" the wrapper is removed and the inner value returned bare. A null inside a secret
  // still counts as a value, so it gives secret(null) and not the missing-value error that
  // Signatures checks.
  const UnmarshalCase cases[] = {
      {"kept", R"({"$SIG": "$SECRET", "value": "s"})", "S", R"(secret("s"))"},
      {"as plain value", R"({"$SIG": "$SECRET", "value": "s"})", "", R"("s")"},
      {"of an object", R"({"$SIG": "$SECRET", "value": {"a": [1]}})", "S", "secret({a:[1]})"},
      {"of null", R"({"$SIG": "$SECRET", "value": null})", "S", "secret(null)"},
      {"of an unknown", R"({"$SIG": "$SECRET", "value": "$USTR"})", "SK",
       R"(secret(computed("")))"},
  };
  for (const UnmarshalCase& c : cases) ExpectUnmarshals(c);
}

TEST(UnmarshalPropertyValueTest, ResourceReferences) {
  // A reference with an "id" member stands for a custom resource, one without it for a component.
  // The difference matters when references are not kept: the first decodes to its ID, the second
  // to its URN.
  const std::string custom =
      R"({"$SIG": "$REF", "urn": ")" URN_TEXT R"(", "id": "i", "packageVersion": "6.0.0"})";
  // An "id" that is present but empty means the ID is not known yet. It is therefore a computed
  // value when the reference or unknowns are kept, and a plain empty string otherwise.
  const std::string empty_id = R"({"$SIG": "$REF", "urn": ")" URN_TEXT R"(", "id": ""})";
  // The outcome depends on the unknown "id" being decoded before the reference is read. With "K"
  // it survives as computed; without it the member is gone, so the reference looks like a
  // component's and falls back to the URN.
  const std::string unknown_id = R"({"$SIG": "$REF", "urn": ")" URN_TEXT R"(", "id": "$USTR"})";
  const std::string component = R"({"$SIG": "$REF", "urn": ")" URN_TEXT R"("})";
  const UnmarshalCase cases[] = {
      {"custom kept", custom, "F", R"(ref()" URN_TEXT R"(,id="i",version="6.0.0"))"},
      {"custom as its ID", custom, "", R"("i")"},
      {"empty ID kept", empty_id, "F", R"(ref()" URN_TEXT R"(,id=computed(""),version=""))"},
      {"empty ID as unknown", empty_id, "K", R"(computed(""))"},
      {"empty ID as empty string", empty_id, "", R"("")"},
      // Without KeepUnknowns the unknown "id" member is dropped before the reference is read.
      {"unknown ID, unknowns dropped", unknown_id, "F",
       R"(ref()" URN_TEXT R"(,id=null,version=""))"},
      {"unknown ID, unknowns kept", unknown_id, "FK",
       R"(ref()" URN_TEXT R"(,id=computed(""),version=""))"},
      {"unknown ID as unknown", unknown_id, "K", R"(computed(""))"},
      {"unknown ID as URN when dropped", unknown_id, "", R"(")" URN_TEXT R"(")"},
      {"component kept", component, "F", R"(ref()" URN_TEXT R"(,id=null,version=""))"},
      {"component as its URN", component, "", R"(")" URN_TEXT R"(")"},
  };
  for (const UnmarshalCase& c : cases) ExpectUnmarshals(c);

  // An "id" of null is an error, while an absent one is accepted: the two must not be merged. The
  // last case shows that "R" applies to an unknown made from an empty ID just as it does to a
  // sentinel, and that adding "K" does not lift the refusal.
  const ErrorCase errors[] = {
      {"missing urn", R"({"$SIG": "$REF", "id": "i"})", "F",
       R"(malformed resource reference for "k": missing urn)"},
      {"urn not a string", R"({"$SIG": "$REF", "urn": 1})", "F",
       R"(malformed resource reference for "k": urn not a string)"},
      {"id not a string", R"({"$SIG": "$REF", "urn": "u", "id": 1})", "",
       R"(malformed resource reference for "k": id not a string)"},
      {"null id", R"({"$SIG": "$REF", "urn": "u", "id": null})", "F",
       R"(malformed resource reference for "k": id not a string)"},
      {"packageVersion not a string", R"({"$SIG": "$REF", "urn": "u", "packageVersion": true})",
       "F", R"(malformed resource reference for "k": packageVersion not a string)"},
      {"empty ID with unknowns rejected and kept", empty_id, "KR",
       R"(unexpected unknown property value for "k")"},
  };
  for (const ErrorCase& c : errors) ExpectFails(c);
}

TEST(UnmarshalPropertyValueTest, OutputValues) {
  const std::string full = R"({"$SIG": "$OUTPUT", "value": "v", "secret": true,
                               "dependencies": [")" URN_TEXT R"(", "urn:b"]})";
  // An output with no "value" member is unknown; there is no separate marker on the wire.
  const std::string unknown = R"({"$SIG": "$OUTPUT", "dependencies": ["urn:b"]})";
  const std::string unknown_secret = R"({"$SIG": "$OUTPUT", "secret": true})";
  // Skipping nulls changes the meaning here: with "ON" the null "value" member is removed before
  // the output is read, so known=true becomes known=false. When outputs are not kept, they are
  // downgraded to a secret, a plain value or an unknown, each then subject to its own option, so
  // an unknown secret with "S" alone is dropped whole. Dependencies have no place in a downgraded
  // value and are not validated, which is why the number 2 passes.
  const UnmarshalCase cases[] = {
      {"kept", full, "O", "output(known=true,secret=true,deps=[" URN_TEXT ",urn:b],\"v\")"},
      {"unknown kept", unknown, "O", "output(known=false,secret=false,deps=[urn:b],null)"},
      {"null value is known", R"({"$SIG": "$OUTPUT", "value": null})", "O",
       "output(known=true,secret=false,deps=[],null)"},
      {"null value skipped is unknown", R"({"$SIG": "$OUTPUT", "value": null})", "ON",
       "output(known=false,secret=false,deps=[],null)"},
      {"downgraded secret", full, "S", R"(secret("v"))"},
      {"downgraded, secrets plain", full, "", R"("v")"},
      {"downgraded unknown", unknown, "K", R"(computed(""))"},
      {"downgraded unknown dropped", unknown, "", kDropped},
      {"downgraded unknown secret", unknown_secret, "KS", R"(secret(computed("")))"},
      {"downgraded unknown secret dropped", unknown_secret, "S", kDropped},
      {"bad dependencies ignored when downgraded",
       R"({"$SIG": "$OUTPUT", "value": 1, "dependencies": 2})", "", "1"},
  };
  for (const UnmarshalCase& c : cases) ExpectUnmarshals(c);

  // "secret" is checked even when the output is downgraded, since it decides the result; the
  // dependency errors need "O". The element check covers the whole list, as the bad entry here is
  // the second one.
  const ErrorCase errors[] = {
      {"secret not a bool", R"({"$SIG": "$OUTPUT", "value": 1, "secret": "yes"})", "",
       R"(malformed output value for "k": secret not a bool)"},
      {"dependencies not an array", R"({"$SIG": "$OUTPUT", "dependencies": {}})", "O",
       R"(malformed output value for "k": dependencies not an array)"},
      {"dependency not a string", R"({"$SIG": "$OUTPUT", "dependencies": ["u", 1]})", "O",
       R"(malformed output value for "k": element in dependencies not a string)"},
      {"unknown rejected", unknown, "R", R"(unexpected unknown property value for "k")"},
  };
  for (const ErrorCase& c : errors) ExpectFails(c);
}

TEST(UnmarshalPropertyValueTest, AssetsAndArchives) {
  // With "H" a missing hash is computed, but one that is given stays as it is: "h" is kept
  // although it is not the hash of "hello". For archives, "assets" set to null gives an empty set
  // of members, while leaving it out gives none, so the two print differently.
  const UnmarshalCase cases[] = {
      {"asset", R"({"$SIG": "$ASSET", "hash": "h", "text": "t", "path": "p", "uri": "u"})", "",
       R"(asset(hash="h",text="t",path="p",uri="u"))"},
      {"asset hash computed", R"({"$SIG": "$ASSET", "text": "hello"})", "H",
       Sprintf(R"(asset(hash="%s",text="hello",path="",uri=""))", kHelloHash)},
      {"asset hash kept as given", R"({"$SIG": "$ASSET", "hash": "h", "text": "hello"})", "H",
       R"(asset(hash="h",text="hello",path="",uri=""))"},
      {"archive", R"({"$SIG": "$ARCHIVE", "hash": "h", "assets": {
                       "a": {"$SIG": "$ASSET", "text": "x"},
                       "sub": {"$SIG": "$ARCHIVE", "uri": "https://example.com/a.zip"}}})",
       "",
       R"(archive(hash="h",path="",uri="",assets={a:asset(hash="",text="x",path="",uri=""),)"
       R"(sub:archive(hash="",path="",uri="https://example.com/a.zip",assets=none)}))"},
      {"archive with null assets", R"({"$SIG": "$ARCHIVE", "assets": null})", "",
       R"(archive(hash="",path="",uri="",assets={}))"},
      {"path archive", R"({"$SIG": "$ARCHIVE", "path": "dir"})", "",
       R"(archive(hash="",path="dir",uri="",assets=none))"},
  };
  for (const UnmarshalCase& c : cases) ExpectUnmarshals(c);

  // The messages name wire types the way Go prints them: float64 for a number, <nil> for null,
  // []interface {} for a list. Archive members must decode to an asset or archive, so a plain
  // object, a number and even a kept unknown asset are refused. The hash failures rely on the
  // /nonexistent paths not existing, and their tail is left open because it comes from the file
  // error.
  const ErrorCase errors[] = {
      {"asset rejected", R"({"$SIG": "$ASSET", "text": "t"})", "A",
       R"(unexpected Asset property value for "k")"},
      {"archive rejected", R"({"$SIG": "$ARCHIVE", "path": "p"})", "A",
       R"(unexpected Asset Archive property value for "k")"},
      {"asset hash", R"({"$SIG": "$ASSET", "hash": 1})", "",
       "unexpected asset hash of type float64"},
      {"asset text", R"({"$SIG": "$ASSET", "text": true})", "",
       "unexpected asset text of type bool"},
      {"asset path", R"({"$SIG": "$ASSET", "path": null})", "",
       "unexpected asset path of type <nil>"},
      {"asset uri", R"({"$SIG": "$ASSET", "uri": [1]})", "",
       "unexpected asset URI of type []interface {}..."},
      {"archive hash", R"({"$SIG": "$ARCHIVE", "hash": 1})", "",
       "unexpected archive hash of type float64"},
      {"archive path", R"({"$SIG": "$ARCHIVE", "path": false})", "",
       "unexpected archive path of type bool"},
      {"archive uri", R"({"$SIG": "$ARCHIVE", "uri": 2})", "",
       "unexpected archive URI of type float64"},
      {"archive contents", R"({"$SIG": "$ARCHIVE", "assets": "x"})", "",
       "unexpected archive contents of type string"},
      {"archive member", R"({"$SIG": "$ARCHIVE", "assets": {"a": {"$SIG": "$ASSET"}, "b": 1}})", "",
       "archive member 'b' is not an asset or archive"},
      {"archive member without signature",
       R"({"$SIG": "$ARCHIVE", "assets": {"m": {"text": "x"}}})", "",
       "archive member 'm' is not an asset or archive"},
      {"archive member unknown", R"({"$SIG": "$ARCHIVE", "assets": {"m": "$UASSET"}})", "K",
       "archive member 'm' is not an asset or archive"},
      {"asset hash failure", R"({"$SIG": "$ASSET", "path": "/nonexistent/kestro-asset"})", "H",
       R"(failed to compute asset hash for "k": failed to open asset file '/nonexistent/kestro-asset': ...)"},
      {"archive hash failure", R"({"$SIG": "$ARCHIVE", "path": "/nonexistent/kestro-archive"})",
       "H", R"(failed to compute archive hash for "k": ...)"},
      {"archive without contents, hash asked", R"({"$SIG": "$ARCHIVE"})", "H",
       R"(failed to compute archive hash for "k": cannot read an archive that has no contents)"},
  };
  for (const ErrorCase& c : errors) ExpectFails(c);
}

TEST(UnmarshalPropertyValueTest, Signatures) {
  // Members are decoded before the signature is looked at, so dropping the unknown leaves nothing
  // to mark the object as special.
  const UnmarshalCase cases[] = {
      // An unknown signature member is dropped first, leaving a plain object.
      {"unknown signature dropped", R"({"$SIG": "$USTR", "a": 1})", "", "{a:1}"},
  };
  for (const UnmarshalCase& c : cases) ExpectUnmarshals(c);

  // The offending signature is quoted in the message, except within a secret, where "[secret]"
  // replaces it so that the text cannot leak through an error. That case also names "value", the
  // key of the innermost object, and not "k". In the last case "R" wins over "K": an unknown that
  // would be kept is still refused.
  const ErrorCase errors[] = {
      {"number", R"({"$SIG": 1})", "", R"(unrecognized signature '1' in property map for "k")"},
      {"unknown string", R"({"$SIG": "nope"})", "",
       R"(unrecognized signature 'nope' in property map for "k")"},
      {"unknown kept", R"({"$SIG": "$USTR"})", "K",
       R"(unrecognized signature 'output<string>{}' in property map for "k")"},
      {"inside a secret, masked", R"({"$SIG": "$SECRET", "value": {"$SIG": "hunter2"}})", "S",
       R"(unrecognized signature '[secret]' in property map for "value")"},
      {"secret without value", R"({"$SIG": "$SECRET"})", "S",
       R"(malformed RPC secret: missing value for "k")"},
      // The unknown inner value is dropped first.
      {"secret of a dropped unknown", R"({"$SIG": "$SECRET", "value": "$USTR"})", "S",
       R"(malformed RPC secret: missing value for "k")"},
      {"unknown rejected", R"("$UARR")", "RK", R"(unexpected unknown property value for "k")"},
  };
  for (const ErrorCase& c : errors) ExpectFails(c);
}

TEST(UnmarshalPropertyValueTest, AbsentAndKindlessValues) {
  // A null pointer and a Value without a kind are separate failures with separate messages; the
  // first mentions neither key nor label.
  auto absent = UnmarshalPropertyValue("k", nullptr, Opts(""));
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().Message(), "a value is required");

  // A default-constructed Value has none of its oneof fields set, which is different from holding
  // null_value. The label from the options appears between the brackets, so an empty one leaves
  // "RPC[]" in the nested check below.
  const Value kindless;
  auto got = UnmarshalPropertyValue("k", &kindless, MarshalOptions{.Label = "lbl"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            R"(Unrecognized structpb value kind in RPC[lbl] for "k": <nil>)");

  // Nested inside a list inside a struct: the member's key names it.
  Struct s;
  (*s.mutable_fields())["m"].mutable_list_value()->add_values();
  // List elements have no key of their own, so the error for the kind-less element carries the key
  // of the list that holds it.
  auto nested = UnmarshalProperties(&s, Opts(""));
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().Message(),
            R"(Unrecognized structpb value kind in RPC[] for "m": <nil>)");
}

TEST(UnmarshalPropertiesTest, AbsentStructIsEmpty) {
  // Unlike a null Value, a null Struct is valid input and means there are no properties.
  auto got = UnmarshalProperties(nullptr, Opts(""));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
}

TEST(UnmarshalPropertiesTest, FirstMalformedMemberInKeyOrderIsReported) {
  // "b" and "z" are both malformed, and "z" is written first. Protobuf map iteration has no
  // defined order, so only a walk over sorted keys makes the reported error predictable.
  const Struct s = WireStruct(R"({"z": {"$SIG": 1}, "b": {"$SIG": "$REF"}, "a": 1})");
  auto got = UnmarshalProperties(&s, Opts(""));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), R"(malformed resource reference for "b": missing urn)");
}

// Visiting the members one by one gives what UnmarshalProperties gives: the same members in key
// order, with the plain ones undecoded.
TEST(UnmarshalMembersTest, VisitsWhatUnmarshalPropertiesKeepsPlainMembersUndecoded) {
  const Struct s = WireStruct(R"({"s": "text", "n": 2, "b": true, "z": null, "u": "$USTR",
                                  "d": "$UNUM", "o": {"x": 1}, "l": [1], "__i": 1})");
  // "__i" comes first because an underscore sorts before lowercase letters in ASCII. "u" and "d"
  // are unknowns, so they appear only with "K"; "NI" also removes the null "z" and the internal
  // "__i".
  const struct {
    const char* flags;
    std::string want;  // the members visited, in order, each plain or decoded
  } cases[] = {
      {"K", "__i=plain b=plain d=decoded l=decoded n=plain o=decoded s=plain u=decoded z=plain "},
      {"", "__i=plain b=plain l=decoded n=plain o=decoded s=plain z=plain "},  // unknowns dropped
      {"NI", "b=plain l=decoded n=plain o=decoded s=plain "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    std::string visited;
    PropertyMap rebuilt;
    // Builds a map from the visited members so that it can be compared with the whole-map result.
    // The visitor may move out of the decoded value, but the key and wire value are references
    // into data it must not keep or change.
    Error err = UnmarshalMembers(&s, Opts(c.flags), [&](const UnmarshalledMember& m) {
      visited += m.key + (m.value == nullptr ? "=plain " : "=decoded ");
      rebuilt[m.key] = m.value != nullptr ? std::move(*m.value) : PlainPropertyValue(m.wire);
      return Error();
    });
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(visited, c.want);
    // The same Struct can be decoded again because the visitor moved from decoded values and left
    // the wire message untouched.
    Result<PropertyMap> whole = UnmarshalProperties(&s, Opts(c.flags));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(Describe(rebuilt), Describe(*whole));
  }
}

TEST(UnmarshalMembersTest, TheFirstErrorEndsTheWalk) {
  // The decoder's error for "b" arises before the visitor is called for it, so "a" is the one key
  // recorded and "c" is never reached.
  const Struct s = WireStruct(R"({"a": 1, "b": {"$SIG": "$REF"}, "c": 2})");
  std::string visited;
  Error err = UnmarshalMembers(&s, Opts(""), [&](const UnmarshalledMember& m) {
    visited += m.key;
    return Error();
  });
  EXPECT_EQ(err.Message(), R"(malformed resource reference for "b": missing urn)");
  EXPECT_EQ(visited, "a");

  const Struct plain = WireStruct(R"({"a": 1, "b": 2})");
  visited.clear();
  // Here the error comes from the visitor: it has already recorded "a" when it returns, its
  // message is passed on unchanged, and "b" is not visited.
  err = UnmarshalMembers(&plain, Opts(""), [&](const UnmarshalledMember& m) {
    visited += m.key;
    return NewError("stop");
  });
  EXPECT_EQ(err.Message(), "stop");
  EXPECT_EQ(visited, "a");
}

// A value nested `depth` levels: lists and structs alternating, a number innermost.
Value Nested(int depth) {
  Value v;
  v.set_number_value(1);
  // Builds from the inside out with a loop, so the depth costs no stack. Even steps wrap in a list
  // and odd ones in a struct: Nested(2) is {"n": [1]}, and Nested(3) is a list around that.
  for (int i = 0; i < depth; ++i) {
    Value outer;
    if (i % 2 == 0) {
      *outer.mutable_list_value()->add_values() = std::move(v);
    } else {
      (*outer.mutable_struct_value()->mutable_fields())["n"] = std::move(v);
    }
    // Moving hands over the nested message instead of copying it; a copy would recurse through all
    // levels and repeat that work at each step.
    v = std::move(outer);
  }
  return v;
}

TEST(UnmarshalPropertyValueTest, NestingIsBounded) {
  // Exactly at the limit. The innermost number is not a level, so 128 lists and structs around it
  // still decode, and one more wrapper must fail.
  const Value fits = Nested(kMaxNestingDepth);
  EXPECT_TRUE(UnmarshalPropertyValue("k", &fits, Opts("")).ok());

  const Value deep = Nested(kMaxNestingDepth + 1);
  auto got = UnmarshalPropertyValue("k", &deep, Opts(""));
  ASSERT_FALSE(got.ok());
  // The number is spelled out in the expected text, so changing kMaxNestingDepth means changing
  // this string too.
  EXPECT_THAT(got.error().Message(), ::testing::HasSubstr("nests more than 128 levels deep"));

  Value hostile = Nested(100000);
  // This has to stay an EXPECT: an ASSERT would return on failure and destroy the value with its
  // nesting intact, skipping the loop below.
  EXPECT_FALSE(UnmarshalPropertyValue("k", &hostile, Opts("")).ok());
  // Protobuf frees nested messages recursively; unwind the value by hand.
  while (hostile.has_list_value() || hostile.has_struct_value()) {
    // The child lives inside the value about to be overwritten, so it is moved to a local first.
    // Each pass peels one level and destroys just the emptied wrapper; the loop ends when the
    // innermost number is reached.
    Value inner = hostile.has_list_value()
                      ? std::move(*hostile.mutable_list_value()->mutable_values(0))
                      : std::move((*hostile.mutable_struct_value()->mutable_fields())["n"]);
    hostile = std::move(inner);
  }
}

TEST(UnmarshalPropertiesTest, NeverLogsASecret) {
  // These are static because the registered filter outlives the test body and refers to them on
  // every later log call. The mutex guards the sink pointer and the appends made through it.
  static std::mutex mu;
  static std::vector<std::string>* sink = nullptr;
  static std::once_flag once;
  // Registers the filter once per process, so repeating the test does not stack up copies that
  // would record each line several times. While the sink is null the filter records nothing, and
  // it returns the line unchanged in either case.
  std::call_once(once, [] {
    util::logging::AddFilter([](std::string_view line) {
      std::lock_guard lock(mu);
      if (sink != nullptr) sink->emplace_back(line);
      return std::string(line);
    });
  });
  std::vector<std::string> lines;
  const int saved_v = FLAGS_v;
  {
    std::lock_guard lock(mu);
    // The sink now points at a local vector, so it must be cleared before this function returns.
    sink = &lines;
  }
  // Property lines are logged at verbosity 9; at a lower level nothing would be captured and the
  // search for the secret would prove nothing.
  FLAGS_v = 9;
  const Struct s = WireStruct(R"({
      "plain": "visible",
      "token": {"$SIG": "$SECRET", "value": {"password": "hunter2"}},
      "out": {"$SIG": "$OUTPUT", "secret": true, "value": {"password": "hunter2"}}})");
  // The password must stay hidden even when the options strip the secret wrapper from the result,
  // as "" does, and when the output is downgraded or kept whole. EXPECT keeps going on failure, so
  // the restoring steps below still run.
  for (const char* flags : {"", "S", "SO"}) EXPECT_TRUE(UnmarshalProperties(&s, Opts(flags)).ok());
  FLAGS_v = saved_v;
  {
    std::lock_guard lock(mu);
    // Once this is cleared under the lock, the filter can no longer append, which is what lets the
    // checks below read the lines without holding it.
    sink = nullptr;
  }
  // Shows that logging really took place and that ordinary values appear in the open; without it
  // the last check would also pass on an empty list.
  EXPECT_THAT(lines, ::testing::Contains("Unmarshaling property for RPC[]: plain={visible}"));
  EXPECT_THAT(lines, ::testing::Contains("Unmarshaling property for RPC[]: token={[secret]}"));
  // Covers the lines of all three runs, including those for the nested "password" member and for
  // the output marked secret.
  for (const std::string& line : lines)
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("hunter2")));
}

}  // namespace
}  // namespace kestro::resource::plugin
