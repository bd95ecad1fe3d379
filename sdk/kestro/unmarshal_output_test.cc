/*
 * Checks the three unmarshalling functions by feeding them property values, mostly built by hand,
 * and comparing the destination, the secret flag and the exact error text. One test instead sends
 * a record through the input marshaller and the wire codec and reads it back into its plain twin.
 * The fixture creates a context for each test, while the fake modules and packages go into
 * registries shared by the whole process, so the registered names and versions are common ground
 * for the tests. The fakes write their version, the name and the type into the ID of what they
 * build, which lets a test read from the ID who rebuilt a resource.
 */
#include "kestro/unmarshal_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/unmarshal.h"
#include "common/resource/property_map.h"
#include "kestro/asset.h"
#include "kestro/context.h"
#include "kestro/convert.h"
#include "kestro/dependency_resource.h"
#include "kestro/families.h"
#include "kestro/internal/context_state.h"
#include "kestro/marshal_inputs.h"
#include "kestro/module_registry.h"
#include "kestro/resource_state.h"

namespace kestro {
namespace {

using resource::PropertyMap;
using resource::PropertyValue;

// ---- Fixtures -----------------------------------------------------------------------------------

struct Inner {
  std::string Name;
  // Optional so that a missing size can be told from zero: the round trip sends one item without a
  // size and one with 1.0.
  std::optional<double> Size;
  // The last argument of each field is the tag that object members are matched by. The record name
  // also matters, as it appears in error texts such as "expected a test.Inner, got a string".
  static TypeDecl KestroDescribe() {
    return RecordDecl<Inner>("test.Inner")
        .Field<&Inner::Name>("Name", "name")
        .Field<&Inner::Size>("Size", "size");
  }
};

// The plain record behind an output, as registration fills it.
struct Outer {
  std::string Name;
  std::optional<int> Count;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  std::optional<Inner> Nested;
  std::vector<Inner> Items;
  std::string Token;    // sent as a secret
  std::string Pending;  // sent as an unknown
  std::shared_ptr<Resource> Owner;
  // Has no tag, so no object member can reach it. The round trip presets it to "kept" and expects
  // that text to survive.
  std::string Untagged;
  // The tags must stay equal to those of OuterArgs, because the round trip marshals by one
  // declaration and unmarshals by the other. A tag changed on one side gives no error: the
  // unmatched member is ignored and the field keeps its old value.
  static TypeDecl KestroDescribe() {
    return RecordDecl<Outer>("test.Outer")
        .Field<&Outer::Name>("Name", "name")
        .Field<&Outer::Count>("Count", "count")
        .Field<&Outer::Tags>("Tags", "tags")
        .Field<&Outer::Labels>("Labels", "labels")
        .Field<&Outer::Nested>("Nested", "nested")
        .Field<&Outer::Items>("Items", "items")
        .Field<&Outer::Token>("Token", "token")
        .Field<&Outer::Pending>("Pending", "pending")
        .Field<&Outer::Owner>("Owner", "owner")
        .UntaggedField<&Outer::Untagged>("Untagged");
  }
};

// What a program passes for an Outer: the same fields, two of them outputs.
struct OuterArgs : InputValue {
  std::string Name;
  std::optional<int> Count;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  std::optional<Inner> Nested;
  std::vector<Inner> Items;
  // Token and Pending are input types so that the test can assign outputs to them, one settled as
  // a secret and one as unknown. Plain strings could carry neither state.
  StringInput Token;
  StringInput Pending;
  std::shared_ptr<Resource> Owner;
  // Beyond the tags, this names Outer as the element type, the plain record that these arguments
  // resolve to. Untagged has no counterpart here, since it never travels.
  static TypeDecl KestroDescribe() {
    return RecordDecl<OuterArgs>("test.OuterArgs")
        .Field<&OuterArgs::Name>("Name", "name")
        .Field<&OuterArgs::Count>("Count", "count")
        .Field<&OuterArgs::Tags>("Tags", "tags")
        .Field<&OuterArgs::Labels>("Labels", "labels")
        .Field<&OuterArgs::Nested>("Nested", "nested")
        .Field<&OuterArgs::Items>("Items", "items")
        .Field<&OuterArgs::Token>("Token", "token")
        .Field<&OuterArgs::Pending>("Pending", "pending")
        .Field<&OuterArgs::Owner>("Owner", "owner")
        .Implements(&InputInterface)
        .ElementType(&TypeOf<Outer>);
  }
};

// Rebuilds resources of its module as dependency custom resources whose ID tells who made them
// and from what: "<version>|<name>|<type>".
class FakeModule final : public ResourceModule {
 public:
  // The default error means "no error", so Construct succeeds. A module given a real error fails
  // each Construct with it.
  explicit FakeModule(semver::Version v, Error err = Error())
      : version_(std::move(v)), err_(std::move(err)) {}
  semver::Version Version() const override { return version_; }
  // The ID of the reference is not among the parameters, so it can't leak into the result. An ID
  // such as "5.2.0|t|vtest:mod:Thing" therefore proves that this module ran, while the reference's
  // own ID proves that the fallback did.
  ConstructedResource Construct(Context& ctx, const std::string& name, const std::string& type,
                                const std::string& urn) const override {
    if (err_) return {nullptr, err_};
    return {newDependencyCustomResource(internal::stateOf(ctx).join(), URN(urn),
                                        ID(Sprintf("%v|%s|%s", version_, name, type))),
            Error()};
  }

 private:
  semver::Version version_;
  Error err_;
};

// The provider counterpart of FakeModule, with the same ID scheme but no failing variant: version
// 2.0.0 asked for provider "p" gives "2.0.0|p|kestro:providers:ptest".
class FakePackage final : public ResourcePackage {
 public:
  explicit FakePackage(semver::Version v) : version_(std::move(v)) {}
  semver::Version Version() const override { return version_; }
  ConstructedProvider ConstructProvider(Context& ctx, const std::string& name,
                                        const std::string& type,
                                        const std::string& urn) const override {
    return {newDependencyProviderResource(internal::stateOf(ctx).join(), URN(urn),
                                          ID(Sprintf("%v|%s|%s", version_, name, type))),
            Error()};
  }

 private:
  semver::Version version_;
};

// The modules and packages of these tests, registered once per process.
void RegisterFakes() {
  // The initializer of a function-level static runs once, however many tests call this from SetUp,
  // so the shared registries get each fake a single time.
  static const bool registered = [] {
    // Two versions under one module token make the choice visible: a request for 5.1.0 is answered
    // by 5.2.0, one for 5.0.0 by 5.0.0, and one for 4.0.0 by neither.
    RegisterResourceModule("vtest", "mod", std::make_shared<FakeModule>(semver::Version(5, 0, 0)));
    RegisterResourceModule("vtest", "mod", std::make_shared<FakeModule>(semver::Version(5, 2, 0)));
    // Finds its module but always fails to construct, which shows that such an error is returned
    // rather than replaced by a dependency resource.
    RegisterResourceModule(
        "etest", "mod",
        std::make_shared<FakeModule>(semver::Version(1, 0, 0),
                                     NewError("unknown resource type: etest:mod:Other")));
    // Serves the owner in the round trip. The "nomod" module and the "aws" package must stay out
    // of this list, because other tests count on them having no registration.
    RegisterResourceModule("test", "index", std::make_shared<FakeModule>(semver::Version(1, 0, 0)));
    RegisterResourcePackage("ptest", std::make_shared<FakePackage>(semver::Version(2, 0, 0)));
    return true;
  }();
  (void)registered;
}

// For example, "vtest:mod:Thing" and "t" give "urn:kestro:dev::proj::vtest:mod:Thing::t". The
// stack and project are the ones SetUp puts in the context.
std::string URNOf(std::string_view type, std::string_view name) {
  return Sprintf("urn:kestro:dev::proj::%s::%s", type, name);
}

// The ID is a property value rather than a string because its kind decides the outcome: null means
// the reference has no ID, a computed value means an ID not yet known. An empty version means that
// none was requested.
PropertyValue Ref(std::string_view urn, PropertyValue id, std::string version = "") {
  return resource::NewResourceReferenceProperty(
      resource::ResourceReference{resource::URN(urn), std::move(id), std::move(version)});
}

PropertyValue Str(std::string s) { return resource::NewStringProperty(std::move(s)); }
PropertyValue Num(double d) { return resource::NewNumberProperty(d); }
PropertyValue Obj(PropertyMap m) { return PropertyValue(std::move(m)); }
PropertyValue Arr(PropertyValue::Array a) { return resource::NewArrayProperty(std::move(a)); }
PropertyValue Unknown() { return resource::MakeComputed(Str("")); }

// The text of an awaited ID or URN output, and whether it is known.
std::pair<std::string, bool> Text(const Output& o) {
  // Waits until the output settles, so the output must be one that does settle. An error is
  // recorded as a test failure, and the helper still returns.
  Awaited a = awaitWithContext(CallContext::Background(), o);
  EXPECT_TRUE(a.err.ok()) << a.err.Message();
  // An unknown output has no value to convert, so this return must come before the conversion
  // below.
  if (a.value.empty()) return {"", a.known};
  // The value held is an ID or URN type rather than a std::string, hence the conversion before the
  // text is read.
  return {*convert(a.value, TypeOf<std::string>()).As<std::string>(), a.known};
}

class UnmarshalTest : public ::testing::Test {
 protected:
  // Runs before each test, so no context is shared between tests. If the context can't be created,
  // the fatal assertion ends the setup before the result is dereferenced, and the test body
  // doesn't run.
  void SetUp() override {
    RegisterFakes();
    RunInfo info;
    info.Project = "proj";
    info.Stack = "dev";
    Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), std::move(info));
    ASSERT_TRUE(ctx.ok()) << ctx.error().Message();
    ctx_ = std::move(*ctx);
  }

  // Unmarshals `v` into `dest`; the error's message, or "" with the secret flag in `secret`.
  template <class T>
  std::string Into(const PropertyValue& v, T& dest, bool* secret = nullptr) {
    // The type of `dest` is what selects the conversion, so one helper serves scalars, records and
    // containers. Returning text lets success and failure be checked with the same comparison.
    Result<bool> r = unmarshalOutput(*ctx_, v, ValueRef::To(dest));
    if (!r.ok()) return r.error().Message();
    // Written only on success. After an error the caller's flag still holds its earlier value and
    // says nothing about this call.
    if (secret != nullptr) *secret = *r;
    return "";
  }

  // Unmarshals into a fresh T; as Into.
  template <class T>
  std::function<std::string(const PropertyValue&)> Fresh() {
    // The destination is thrown away, so this suits cases where just the message matters. The
    // function captures the fixture and must not outlive the test.
    return [this](const PropertyValue& v) {
      T dest{};
      return Into(v, dest);
    };
  }

  Result<std::shared_ptr<Resource>> Rebuild(const PropertyValue& ref) {
    // `ref` must hold a resource reference, as the values made by Ref do.
    return unmarshalResourceReference(*ctx_, ref.ResourceReferenceValue());
  }

  std::unique_ptr<Context> ctx_;
};

// ---- Round trips --------------------------------------------------------------------------------

TEST_F(UnmarshalTest, RecordsRoundTripThroughTheWire) {
  // The type is one with a registered module, so the reference is rebuilt by that module. The ID
  // "i-1" should not reappear at the far end.
  auto owner = newDependencyCustomResource(internal::stateOf(*ctx_).join(),
                                           URN(URNOf("test:index:Thing", "owner")), ID("i-1"));
  StringOutput token = newOutput<StringOutput>(nullptr, {});
  // Token is settled as known and secret, pending below as neither. Both are settled before
  // marshalling starts, which leaves it nothing to wait for.
  token.getState()->fulfill(Value::Of(std::string("s3cr3t")), true, true, {}, Error());
  StringOutput pending = newOutput<StringOutput>(nullptr, {});
  pending.getState()->fulfill(Value(), false, false, {}, Error());

  OuterArgs args;
  args.Name = "logs";
  args.Count = 3;
  args.Tags = {"a", "b"};
  args.Labels = {{"env", "dev"}, {"team", "web"}};
  args.Nested = Inner{"n", 2.5};
  args.Items = {Inner{"x", std::nullopt}, Inner{"y", 1.0}};
  args.Token = token;
  args.Pending = pending;
  args.Owner = owner;

  MarshalledInputs m = internal::RunSync(marshalInputs(Value::Of(args)));
  ASSERT_TRUE(m.err.ok()) << m.err.Message();
  // The same options serve encoding and decoding. Unknowns, secrets and resources must all be
  // kept, or the assertions on Pending, on the secret flag and on Owner would have nothing to rest
  // on.
  const resource::plugin::MarshalOptions opts{
      .KeepUnknowns = true, .KeepSecrets = true, .KeepResources = true};
  Result<google::protobuf::Struct> wire = resource::plugin::MarshalProperties(m.props, opts);
  ASSERT_TRUE(wire.ok()) << wire.error().Message();
  Result<PropertyMap> decoded = resource::plugin::UnmarshalProperties(&*wire, opts);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message();

  Outer out;
  // Set before the call, so the later check can tell an untouched field from one that was reset.
  out.Untagged = "kept";
  bool secret = false;
  ASSERT_EQ(Into(Obj(*decoded), out, &secret), "");
  // One secret member is enough: only the token was secret, yet the flag covers the whole record.
  EXPECT_TRUE(secret);
  EXPECT_EQ(out.Name, "logs");
  // Numbers travel as doubles, so this also covers a double landing in an optional integer.
  EXPECT_EQ(out.Count, 3);
  EXPECT_EQ(out.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.Labels, args.Labels);
  ASSERT_TRUE(out.Nested.has_value());
  EXPECT_EQ(out.Nested->Name, "n");
  EXPECT_EQ(out.Nested->Size, 2.5);
  ASSERT_EQ(out.Items.size(), 2u);
  EXPECT_EQ(out.Items[0].Name, "x");
  EXPECT_FALSE(out.Items[0].Size.has_value());
  EXPECT_EQ(out.Items[1].Size, 1.0);
  EXPECT_EQ(out.Token, "s3cr3t");
  EXPECT_EQ(out.Pending, "");  // an unknown leaves the zero value
  EXPECT_EQ(out.Untagged, "kept");
  // The owner came back through the module registered for its type, as a new object.
  ASSERT_NE(out.Owner, nullptr);
  EXPECT_NE(out.Owner, std::shared_ptr<Resource>(owner));
  EXPECT_EQ(Text(out.Owner->URN()).first, URNOf("test:index:Thing", "owner"));
  auto* custom = dynamic_cast<CustomResource*>(out.Owner.get());
  ASSERT_NE(custom, nullptr);
  // The version prefix shows that the registered module built the owner; the dependency fallback
  // would have kept "i-1". The name "owner" comes out of the URN.
  EXPECT_EQ(Text(custom->ID()).first, "1.0.0|owner|test:index:Thing");

  // Without the secret the same record reports nothing secret.
  PropertyMap plain = *decoded;
  plain.erase("token");
  Outer again;
  // `secret` is still true from the first call, so the check below also proves that a successful
  // call overwrites the flag with false.
  ASSERT_EQ(Into(Obj(plain), again, &secret), "");
  EXPECT_FALSE(secret);
}

// ---- Scalars and mismatches ---------------------------------------------------------------------

TEST_F(UnmarshalTest, ScalarsTakeTheMatchingKind) {
  bool b = false;
  EXPECT_EQ(Into(resource::NewBoolProperty(true), b), "");
  EXPECT_TRUE(b);
  // Bool here, and ID and Int further down, are types of their own rather than bool, std::string
  // and int. They are accepted because the destination is matched by its kind of scalar.
  Bool named_bool;
  EXPECT_EQ(Into(resource::NewBoolProperty(true), named_bool), "");
  EXPECT_TRUE(static_cast<bool>(named_bool));
  ID id;
  EXPECT_EQ(Into(Str("i-9"), id), "");
  EXPECT_EQ(id.String(), "i-9");
  double d = 0;
  EXPECT_EQ(Into(Num(2.75), d), "");
  EXPECT_EQ(d, 2.75);
  float f = 0;
  // 0.5 has an exact float form, so the comparison needs no tolerance.
  EXPECT_EQ(Into(Num(0.5), f), "");
  EXPECT_EQ(f, 0.5f);

  // Integers truncate toward zero; the doubles nearest to the 64-bit extremes stand for them.
  const struct {
    double in;
    // The literal 9223372036854775807.0 rounds to 2^63 as a double, one more than INT64_MAX. The
    // last row therefore expects that very double to give the maximum, although it is strictly
    // past the range; -2^63 is exact and needs no such allowance.
    int64_t want;
  } signed_cases[] = {{3.9, 3},
                      {-3.9, -3},
                      {0.0, 0},
                      {-9223372036854775808.0, INT64_MIN},
                      {9223372036854775807.0, INT64_MAX}};
  for (const auto& c : signed_cases) {
    // Starts at a value that no row expects, so the row for 0.0 passes only if something was
    // really written.
    int64_t n = 7;
    EXPECT_EQ(Into(Num(c.in), n), "") << c.in;
    EXPECT_EQ(n, c.want) << c.in;
  }
  uint64_t u = 0;
  // Doubles between 2^63 and 2^64 lie 2048 apart, so this is the first one above 2^63, and it must
  // arrive without passing through a signed integer.
  EXPECT_EQ(Into(Num(9223372036854777856.0), u), "");  // 2^63 + 2^11: beyond int64
  EXPECT_EQ(u, 9223372036854777856ull);
  // This literal rounds to 2^64, one past UINT64_MAX, and is taken as the maximum just as 2^63 is
  // for signed integers.
  EXPECT_EQ(Into(Num(18446744073709551615.0), u), "");
  EXPECT_EQ(u, UINT64_MAX);
  Int i;
  // Truncation gives -12, where rounding down would give -13.
  EXPECT_EQ(Into(Num(-12.5), i), "");
  EXPECT_EQ(static_cast<int>(i), -12);

  // A secret number into an integer: stored truncated, reported secret.
  int n = 0;
  bool secret = false;
  EXPECT_EQ(Into(resource::MakeSecret(Num(41.9)), n, &secret), "");
  EXPECT_EQ(n, 41);
  EXPECT_TRUE(secret);
}

TEST_F(UnmarshalTest, MismatchesNameTheDestinationAndTheValue) {
  auto archive = std::make_shared<resource::Archive>();
  archive->Path = "site";
  // No module serves this type and the reference has an ID, so it is rebuilt as a dependency
  // custom resource. That is why the messages name kestro.CustomResourceState.
  const PropertyValue resource_ref = Ref(URNOf("nomod:index:Thing", "r"), Str("i-1"));
  const struct {
    const char* name;
    PropertyValue v;
    // Hides the destination type behind a function, so that one table can hold rows for many
    // types.
    std::function<std::string(const PropertyValue&)> into;
    // Compared as a whole, so article and type names count: an int destination is called int32,
    // and an empty array is called "[]". The secret row says "got a string" because the wrapper is
    // removed before the check. The range rows lie well past their limits: 3e9 against 2147483647
    // for int32, and 1e20 against about 1.8e19 for uint64.
    std::string want;
  } cases[] = {
      {"string into bool", Str("true"), Fresh<bool>(), "expected a bool, got a string"},
      {"bool into int", resource::NewBoolProperty(true), Fresh<int>(),
       "expected an int32, got a bool"},
      {"string into double", Str("1"), Fresh<double>(), "expected an float64, got a string"},
      {"number into string", Num(1), Fresh<std::string>(), "expected a string, got a number"},
      {"object into list", Obj({}), Fresh<std::vector<std::string>>(),
       "expected a []string, got a object"},
      {"array into map", Arr({}), Fresh<std::map<std::string, int>>(),
       "expected a map[string]int32, got a []"},
      {"secret string into record", resource::MakeSecret(Str("x")), Fresh<Inner>(),
       "expected a test.Inner, got a string"},
      {"asset into string", PropertyValue(std::make_shared<resource::Asset>()),
       Fresh<std::string>(), "expected a string, got an asset"},
      {"archive into asset", PropertyValue(archive), Fresh<Asset>(),
       "expected a kestro.Asset, got an archive"},
      {"resource into string", resource_ref, Fresh<std::string>(),
       "expected a string, got a resource of type kestro.CustomResourceState"},
      {"resource into a resource input", resource_ref, Fresh<ResourceInput>(),
       "expected a kestro.ResourceInput, got a resource of type kestro.CustomResourceState"},
      {"string into an asset-or-archive", Str("x"), Fresh<AssetOrArchive>(),
       "cannot unmarshal into non-empty interface type kestro.AssetOrArchive"},
      {"string into an input interface", Str("x"), Fresh<StringInput>(),
       "cannot unmarshal into non-empty interface type kestro.StringInput"},
      {"string into an output", Str("x"), Fresh<StringOutput>(),
       "cannot unmarshal into type kestro.StringOutput"},
      {"array into a fixed array", Arr({Num(1), Num(2)}), Fresh<std::array<int, 2>>(),
       "cannot unmarshal into type [2]int32"},
      // Out of range numbers are errors, not wrapped or undefined conversions.
      {"above int32", Num(3e9), Fresh<int>(),
       "cannot unmarshal the number 3e+09 into an int32: out of range"},
      {"negative into uint8", Num(-1), Fresh<uint8_t>(),
       "cannot unmarshal the number -1 into an uint8: out of range"},
      {"beyond uint64", Num(1e20), Fresh<uint64_t>(),
       "cannot unmarshal the number 1e+20 into an uint64: out of range"},
      {"NaN into int64", Num(std::nan("")), Fresh<int64_t>(),
       "cannot unmarshal the number NaN into an int64: out of range"},
      {"beyond float32", Num(1e300), Fresh<float>(),
       "cannot unmarshal the number 1e+300 into an float32: out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.into(c.v), c.want) << c.name;
}

// ---- Unknowns, outputs, optionals ---------------------------------------------------------------

TEST_F(UnmarshalTest, UnknownsLeaveTheDestinationAlone) {
  // Null, computed and unknown output are separate kinds of value that must all behave alike. The
  // output is flagged secret to show that the flag is dropped when there is no value.
  const PropertyValue unknowns[] = {
      PropertyValue(),
      Unknown(),
      resource::NewOutputProperty(resource::Output{PropertyValue(), false, true, {}}),
  };
  for (const PropertyValue& v : unknowns) {
    std::string s = "before";
    // Starts as true, so the check below passes only if the call itself writes false.
    bool secret = true;
    EXPECT_EQ(Into(v, s, &secret), "") << v.TypeString();
    EXPECT_EQ(s, "before") << v.TypeString();
    EXPECT_FALSE(secret) << v.TypeString();  // even the unknown secret output
    // An optional stays empty here, because values without content are dealt with before the step
    // that fills optionals.
    std::optional<std::string> ref;
    EXPECT_EQ(Into(v, ref), "");
    EXPECT_FALSE(ref.has_value()) << v.TypeString();
  }
}

TEST_F(UnmarshalTest, KnownOutputsReportTheirOwnSecretFlag) {
  std::string s;
  bool secret = false;
  EXPECT_EQ(
      Into(resource::NewOutputProperty(resource::Output{Str("v"), true, true, {}}), s, &secret),
      "");
  EXPECT_EQ(s, "v");
  EXPECT_TRUE(secret);
  // Reuses both variables: the second output must replace the text and also turn the flag from
  // true back to false.
  EXPECT_EQ(
      Into(resource::NewOutputProperty(resource::Output{Str("w"), true, false, {}}), s, &secret),
      "");
  EXPECT_EQ(s, "w");
  EXPECT_FALSE(secret);
}

TEST_F(UnmarshalTest, OptionalsAreFilledBeforeTheValueIsChecked) {
  // Two levels show that the filling repeats for each optional. The string fails only at the
  // innermost bool, by which time both levels hold a fresh value, so a failed call can leave an
  // optional set.
  std::optional<std::optional<bool>> ref;
  EXPECT_EQ(Into(Str("x"), ref), "expected a bool, got a string");
  ASSERT_TRUE(ref.has_value());
  ASSERT_TRUE(ref->has_value());
  EXPECT_FALSE(**ref);
}

struct Base {
  std::string Region;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Base>("test.Base").Field<&Base::Region>("Region", "region");
  }
};
struct Derived : Base {
  std::string Name;
  std::string Untagged;
  // Embedding makes the members of the base reachable from the same flat object: "region" sits
  // next to "name", not inside a nested "Base" object.
  static TypeDecl KestroDescribe() {
    return RecordDecl<Derived>("test.Derived")
        .Embeds<Base>("Base")
        .Field<&Derived::Name>("Name", "name")
        .UntaggedField<&Derived::Untagged>("Untagged");
  }
};

TEST_F(UnmarshalTest, RecordsTakeMembersByTagIncludingTheirBases) {
  Derived d;
  d.Name = "old";
  d.Untagged = "kept";
  // "Untagged" equals a field's name but no tag, and "extra" matches nothing. Both are skipped
  // without an error, so additional members in an answer do no harm.
  EXPECT_EQ(Into(Obj({{"region", Str("eu")}, {"Untagged", Str("x")}, {"extra", Num(1)}}), d), "");
  EXPECT_EQ(d.Region, "eu");
  EXPECT_EQ(d.Name, "old");  // absent members leave their fields alone
  EXPECT_EQ(d.Untagged, "kept");
  // An error in a base field ends the walk like any other, and the text doesn't say which member
  // caused it.
  EXPECT_EQ(Into(Obj({{"region", Num(1)}}), d), "expected a string, got a number");
}

// ---- Containers ---------------------------------------------------------------------------------

TEST_F(UnmarshalTest, ListsAreReplacedAndStopAtTheFirstBadElement) {
  // Longer than the incoming array on purpose: the result must shrink to two elements rather than
  // keep old ones at the end.
  std::vector<std::string> list = {"old", "old", "old", "old"};
  bool secret = false;
  EXPECT_EQ(Into(Arr({Str("a"), resource::MakeSecret(Str("b"))}), list, &secret), "");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(secret);

  EXPECT_EQ(Into(Arr({Str("a"), Num(1), Str("c")}), list), "expected a string, got a number");
  // The list already has its full length of three when the second element fails, so a caller sees
  // "a" followed by elements that were never filled in.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "a");
  EXPECT_EQ(list[2], "");  // never reached

  // A null element keeps its place and leaves the zero value, so positions still agree with the
  // source array. Bool elements are ordinary objects, unlike the packed bits of std::vector<bool>.
  std::vector<Bool> flags;
  EXPECT_EQ(Into(Arr({resource::NewBoolProperty(true), PropertyValue()}), flags), "");
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_TRUE(static_cast<bool>(flags[0]));
  EXPECT_FALSE(static_cast<bool>(flags[1]));
}

TEST_F(UnmarshalTest, InternalKeysStayOutOfMapsButNotOutOfAnyValues) {
  // The same object goes into both kinds of destination below, so the differing treatment of
  // "__meta" comes from the destination alone.
  const PropertyValue object = Obj({{"a", Str("1")}, {"__meta", Str("2")}, {"u", Unknown()}});
  std::map<std::string, std::string> m = {{"stale", "x"}};
  EXPECT_EQ(Into(object, m), "");
  // A new map; the unknown member is present with the zero value.
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"u", ""}}));

  Any any;
  EXPECT_EQ(Into(object, any), "");
  const auto* plain = any.value().As<std::map<std::string, Any>>();
  // The typed access gives null when another type is held, so this must stop the test before the
  // pointer is used.
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->size(), 3u);
  EXPECT_EQ(*plain->at("__meta").value().As<std::string>(), "2");
  // In the typed map the unknown became an empty string. Here it is an empty Any, which still
  // shows that there was no value.
  EXPECT_TRUE(plain->at("u").empty());
}

// ---- Dynamically typed values -------------------------------------------------------------------

TEST_F(UnmarshalTest, PlainValuesAndTheirSecretFlags) {
  const struct {
    const char* name;
    PropertyValue v;
    bool empty;
    // The unknown secret output is reported as secret here, while unmarshalOutput reports false
    // for the same value. A caller that moves from one function to the other has to allow for
    // this.
    bool secret;
  } cases[] = {
      {"computed", Unknown(), true, false},
      {"unknown secret output",
       resource::NewOutputProperty(resource::Output{PropertyValue(), false, true, {}}), true, true},
      // The output's flag counts, not its element's.
      {"known output of a secret",
       resource::NewOutputProperty(
           resource::Output{resource::MakeSecret(Str("s")), true, false, {}}),
       false, false},
      {"secret", resource::MakeSecret(Num(1)), false, true},
      {"array with a secret", Arr({Str("a"), resource::MakeSecret(Str("b"))}), false, true},
      {"object", Obj({{"k", resource::NewBoolProperty(true)}}), false, false},
  };
  for (const auto& c : cases) {
    Result<UnmarshalledValue> r = unmarshalPropertyValue(*ctx_, c.v);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->value.empty(), c.empty) << c.name;
    EXPECT_EQ(r->secret, c.secret) << c.name;
  }

  // The null in the middle must become an empty element. Dropping it would move "x" from index 2
  // to index 1.
  Result<UnmarshalledValue> list =
      unmarshalPropertyValue(*ctx_, Arr({Num(1), PropertyValue(), Str("x")}));
  ASSERT_TRUE(list.ok());
  const auto* elements = list->value.As<std::vector<Any>>();
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->size(), 3u);
  EXPECT_EQ(*(*elements)[0].value().As<double>(), 1.0);
  EXPECT_TRUE((*elements)[1].empty());
  EXPECT_EQ(*(*elements)[2].value().As<std::string>(), "x");
}

// ---- Assets and archives ------------------------------------------------------------------------

PropertyValue AssetProperty(std::string path, std::string text, std::string uri) {
  // The parts are set independently, so a test can fill several at once and see which one takes
  // precedence.
  auto a = std::make_shared<resource::Asset>();
  a->Path = std::move(path);
  a->Text = std::move(text);
  a->URI = std::move(uri);
  return PropertyValue(a);
}

// An asset's parts, "path|text|uri".
std::string Parts(const Asset& a) { return a.Path() + "|" + a.Text() + "|" + a.URI(); }

TEST_F(UnmarshalTest, AssetsBecomeTypedAssets) {
  Asset a;
  EXPECT_EQ(Into(AssetProperty("main.py", "", "https://x"), a), "");
  EXPECT_EQ(Parts(a), "main.py||");  // a path wins
  // The same Asset is reused throughout, so "|hello|" also shows that the earlier path "main.py"
  // is gone: the asset is replaced, not merged.
  EXPECT_EQ(Into(AssetProperty("", "hello", ""), a), "");
  EXPECT_EQ(Parts(a), "|hello|");
  // Text counts only when there is no URI, so "ignored" is dropped and the result is a remote
  // asset.
  EXPECT_EQ(Into(AssetProperty("", "ignored", "https://x"), a), "");
  EXPECT_EQ(Parts(a), "||https://x");
  EXPECT_FALSE(a.invalid());

  // This destination takes assets and archives directly, yet refuses a plain string, as the table
  // of mismatches shows.
  AssetOrArchive either;
  EXPECT_EQ(Into(AssetProperty("p", "", ""), either), "");
  ASSERT_NE(either.asset(), nullptr);
  EXPECT_EQ(either.asset()->Path(), "p");

  auto members = std::make_shared<resource::Archive>();
  auto sub = std::make_shared<resource::Archive>();
  sub->URI = "https://y/site.tgz";
  // Members may be assets or further archives, so this covers the recursion: one text asset, and
  // one nested archive known by its URI.
  members->Assets = resource::ArchiveMembers{
      {"index.html", AssetProperty("", "<p>", "").AssetValue()}, {"img", sub}};
  Archive archive;
  EXPECT_EQ(Into(PropertyValue(members), archive), "");
  ASSERT_NE(archive.Assets(), nullptr);
  EXPECT_EQ(archive.Assets()->at("index.html").asset()->Text(), "<p>");
  EXPECT_EQ(archive.Assets()->at("img").archive()->URI(), "https://y/site.tgz");

  // With no members, path or URI there is nothing to build from, which is an error rather than an
  // empty archive.
  EXPECT_EQ(Into(PropertyValue(std::make_shared<resource::Archive>()), archive),
            "expected asset to be one of File, String, or Remote; got none");
}

TEST_F(UnmarshalTest, MismatchedAssetDestinationsGetInvalidValues) {
  Asset a;
  bool secret = false;
  // The call succeeds although a string is no asset; the mismatch shows only in invalid(). Code
  // that reads an asset output can't rely on the returned error alone.
  EXPECT_EQ(Into(resource::MakeSecret(Str("not an asset")), a, &secret), "");
  EXPECT_TRUE(a.invalid());
  EXPECT_TRUE(secret);
  Archive archive;
  EXPECT_EQ(Into(Num(3), archive, &secret), "");
  EXPECT_TRUE(archive.invalid());
  EXPECT_FALSE(secret);
  // Such values cannot be sent back.
  MarshalledInput again = internal::RunSync(marshalInput(Value::Of(a), TypeOf<Asset>(), true));
  EXPECT_EQ(again.err.Message(), "invalid asset");
}

// ---- Resource references ------------------------------------------------------------------------

TEST_F(UnmarshalTest, ReferencesFindTheModuleByVersion) {
  const std::string urn = URNOf("vtest:mod:Thing", "t");
  const struct {
    // An exact match wins: "5.0.0" and "v5", which parses to 5.0.0, both get 5.0.0 although 5.2.0
    // is registered. "5.1.0" has no exact match and gets 5.2.0, as does a missing version. " 5.2 "
    // shows that spaces and a missing patch number are tolerated.
    std::string version;
    std::string want_id;  // the ID of the rebuilt resource; "fallback" for a dependency resource
  } cases[] = {
      {"5.1.0", "5.2.0|t|vtest:mod:Thing"}, {"5.0.0", "5.0.0|t|vtest:mod:Thing"},
      {"", "5.2.0|t|vtest:mod:Thing"},      {"v5", "5.0.0|t|vtest:mod:Thing"},
      {" 5.2 ", "5.2.0|t|vtest:mod:Thing"}, {"4.0.0", "fallback"},
  };
  for (const auto& c : cases) {
    // Each reference carries the ID "fallback", which the fake modules never see, so finding it in
    // the result means that no module was chosen.
    Result<std::shared_ptr<Resource>> res = Rebuild(Ref(urn, Str("fallback"), c.version));
    ASSERT_TRUE(res.ok()) << c.version << ": " << res.error().Message();
    auto* custom = dynamic_cast<CustomResource*>(res->get());
    ASSERT_NE(custom, nullptr) << c.version;
    EXPECT_EQ(Text(custom->ID()).first, c.want_id) << c.version;
    EXPECT_EQ(Text((*res)->URN()).first, urn) << c.version;
  }

  // The module exists, but a version that can't be parsed is an error of its own and is not
  // treated as if no version had been given.
  Result<std::shared_ptr<Resource>> bad = Rebuild(Ref(urn, Str("i"), "five"));
  EXPECT_EQ(bad.error().Message(), "failed to parse provider version: five");
  Result<std::shared_ptr<Resource>> failing = Rebuild(Ref(URNOf("etest:mod:Other", "o"), Str("i")));
  EXPECT_EQ(failing.error().Message(), "unknown resource type: etest:mod:Other");
}

TEST_F(UnmarshalTest, UnknownTypesBecomeDependencyResources) {
  // A provider of a package nobody registered: its ID and package come from the reference.
  Result<std::shared_ptr<Resource>> provider =
      Rebuild(Ref(URNOf("kestro:providers:aws", "default"), Str("7e0a")));
  ASSERT_TRUE(provider.ok()) << provider.error().Message();
  auto* p = dynamic_cast<ProviderResource*>(provider->get());
  ASSERT_NE(p, nullptr);
  // The package is the part of the type after "kestro:providers:", since the reference has no
  // separate field for it.
  EXPECT_EQ(p->getPackage(), "aws");
  EXPECT_EQ(Text(p->ID()), std::make_pair(std::string("7e0a"), true));

  // A registered package rebuilds its provider.
  Result<std::shared_ptr<Resource>> made =
      Rebuild(Ref(URNOf("kestro:providers:ptest", "p"), Str("x"), "2.1.0"));
  ASSERT_TRUE(made.ok()) << made.error().Message();
  auto* mp = dynamic_cast<ProviderResource*>(made->get());
  ASSERT_NE(mp, nullptr);
  // Version 2.1.0 was requested but 2.0.0 answers: a lower registered version with the same major
  // number is accepted.
  EXPECT_EQ(Text(mp->ID()).first, "2.0.0|p|kestro:providers:ptest");

  // A custom resource with an unknown ID: its ID output is settled unknown.
  Result<std::shared_ptr<Resource>> custom =
      Rebuild(Ref(URNOf("nomod:index:Thing", "c"), Unknown()));
  ASSERT_TRUE(custom.ok());
  auto* c = dynamic_cast<CustomResource*>(custom->get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Text(c->ID()), std::make_pair(std::string(""), false));

  // No ID: a component known only by its URN, standing for itself.
  for (const char* type : {"nomod:index:Thing", "a:b", "primitive"}) {
    // "a:b" and "primitive" lack the three parts of a module type. They must take the same path as
    // an unregistered module instead of failing to parse.
    const std::string urn = URNOf(type, "n");
    Result<std::shared_ptr<Resource>> component = Rebuild(Ref(urn, PropertyValue()));
    ASSERT_TRUE(component.ok()) << type;
    // Without an ID the result must not be a custom resource. The case above had an ID that was
    // merely unknown, and it did give one.
    EXPECT_EQ(dynamic_cast<CustomResource*>(component->get()), nullptr) << type;
    EXPECT_TRUE((*component)->keepDependency()) << type;
    EXPECT_EQ(Text((*component)->URN()).first, urn) << type;
  }

  // A URN here has four parts separated by "::", and this one has only three. The next case has
  // the wrong prefix. Both carry an ID, which doesn't save them: the URN is still refused.
  EXPECT_EQ(Rebuild(Ref("urn:kestro:dev::proj::short", Str("i"))).error().Message(),
            "cannot rebuild a resource from the malformed URN \"urn:kestro:dev::proj::short\"");
  EXPECT_EQ(Rebuild(Ref("arn:aws:s3:::bucket", Str("i"))).error().Message(),
            "cannot rebuild a resource from the malformed URN \"arn:aws:s3:::bucket\"");
}

TEST_F(UnmarshalTest, ReferencesGoToResourceAndAnyDestinations) {
  const PropertyValue ref = Ref(URNOf("nomod:index:Thing", "r"), Str("i-1"));
  std::shared_ptr<Resource> res;
  EXPECT_EQ(Into(ref, res), "");
  ASSERT_NE(res, nullptr);
  Any any;
  EXPECT_EQ(Into(ref, any), "");
  // The Any holds the pointer under the base type, so readers must ask for
  // std::shared_ptr<Resource> and cast from there.
  const auto* held = any.value().As<std::shared_ptr<Resource>>();
  ASSERT_NE(held, nullptr);
  // Each reference gives a new object.
  EXPECT_NE(*held, res);
}

TEST_F(UnmarshalTest, TasksRebuildReferencesConcurrently) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads are running; the
    // rest is captured by reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // Alternating types send half of the calls through a registered module and half through
        // the dependency fallback, so the threads mix both paths on one context.
        const std::string type = i % 2 == 0 ? "vtest:mod:Thing" : "nomod:index:Thing";
        std::shared_ptr<Resource> res;
        // Each iteration writes to its own pointer. What the threads share is the context, the
        // registries and the atomic counter.
        if (!Into(Ref(URNOf(type, Sprintf("r%d-%d", t, i)), Str("i"), "5.1.0"), res).empty() ||
            res == nullptr) {
          ++failures;
        }
      }
    });
  }
  // Joining must come before the counter is read, and before the locals that the threads refer to
  // go out of scope.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- Hostile input ------------------------------------------------------------------------------

TEST_F(UnmarshalTest, DeepValuesAreErrorsNotStackOverflows) {
  // The deepest list nesting the wire decoder accepts still unmarshals.
  google::protobuf::Value deepest;
  deepest.set_string_value("leaf");
  google::protobuf::Struct accepted;
  // Adds one list level per pass until the decoder refuses. The limit is thus found by probing,
  // and the test follows the decoder if its limit changes.
  for (;;) {
    google::protobuf::Value wrapped;
    *wrapped.mutable_list_value()->add_values() = deepest;
    google::protobuf::Struct s;
    (*s.mutable_fields())["v"] = wrapped;
    // Leaves before the two moves below, so `accepted` keeps the deepest message that was still
    // decoded.
    if (!resource::plugin::UnmarshalProperties(&s, {}).ok()) break;
    deepest = std::move(wrapped);
    accepted = std::move(s);
  }
  Result<PropertyMap> decoded = resource::plugin::UnmarshalProperties(&accepted, {});
  ASSERT_TRUE(decoded.ok());
  Any any;
  // The walk starts at the object around the list, so the limit on this side must leave room for
  // that level as well.
  EXPECT_EQ(Into(Obj(*decoded), any), "");

  // Deeper values built in the process are refused, whatever the destination.
  PropertyValue array = Str("leaf");
  PropertyValue secret = Str("leaf");
  for (int i = 0; i < 5000; ++i) {
    array = Arr({array});
    secret = resource::MakeSecret(secret);
  }
  // The number is part of the expected text, so unlike the probe above this line must be edited
  // when the limit changes.
  const std::string too_deep = "cannot unmarshal a property value nested more than 128 levels deep";
  EXPECT_EQ(Into(array, any), too_deep);
  std::string s;
  // Secrets wrapped in secrets count as levels too, even though no list or object is involved; a
  // limit on containers alone would miss them.
  EXPECT_EQ(Into(secret, s), too_deep);
  // The dynamically typed walk has to enforce the limit itself when it is called directly, without
  // unmarshalOutput in front of it.
  EXPECT_EQ(unmarshalPropertyValue(*ctx_, secret).error().Message(), too_deep);
}

TEST(UnmarshalDeathTest, TheDestinationMustBeAValue) {
  Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), RunInfo{});
  ASSERT_TRUE(ctx.ok());
  // The value is null, which would write nothing, and the call still dies: the destination is
  // checked whatever the value is. The death check runs the call in a child process, so the test
  // itself goes on.
  EXPECT_DEATH((void)unmarshalOutput(**ctx, PropertyValue(), ValueRef()), "value must be settable");
}

}  // namespace
}  // namespace kestro
