/*
 * Checks the value families from registration to conversion. Most tests lift a plain value into an
 * output, or settle a pending output by hand, then index or convert it and compare what arrives.
 * AwaitAs is the usual last step and accepts only a known result without error. Tests about
 * unknown values, secrets, dependencies or failures call Await, awaitID or awaitURN instead and
 * look at the flags themselves. The last tests cover interface handles, whose conversions are
 * bound from the type they are made from.
 */
#include "kestro/families.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kestro/registry.h"
#include "kestro/resource_output.h"
#include "kestro/testing/await_output.h"
#include "kestro/testing/fake_resource.h"

namespace kestro {
namespace {

using test_outputs::Await;

// The expectations here do not stop the test: after a mismatch the caller gets T{} and goes on, so
// one fault may show up as two failures. The secret flag is not looked at.
template <class T>
T AwaitAs(const Output& o) {
  Awaited a = Await(o);
  EXPECT_TRUE(a.err.ok()) << a.err.Message();
  EXPECT_TRUE(a.known);
  const T* v = a.value.As<T>();
  // An empty value has no type to name, so the message tests for that first.
  EXPECT_NE(v, nullptr) << "holds " << (a.value.empty() ? "nothing" : a.value.type()->name());
  return v ? *v : T{};
}

// The output has no work group and no dependencies, and nothing will settle it later: a test that
// awaits it must first call resolve, fulfill or reject on its state.
template <class O>
O Pending() {
  return newOutput<O>(nullptr, {});
}

// The type held by `v` is kept as given, which matters to the exact conversions: Value::Of(3) and
// Value::Of(3.0) behave differently under AsIntOutput.
AnyOutput AnyOf(Value v) {
  AnyOutputWithSettlers any = newAnyOutput(nullptr);
  any.resolve(std::move(v));
  return any.output;
}

// Order is part of what is tested, so inserting a family in the middle of the catalogue shifts the
// indexes checked here.
TEST(FamiliesTest, StartUpRegistersEveryFamilyInOrder) {
  const auto outputs = RegisteredOutputTypes();
  const auto inputs = RegisteredInputTypes();
  // These are lower bounds because other code may register more types after the families. They are
  // fatal because the fixed indexes below would otherwise read past the end.
  ASSERT_GE(outputs.size(), 78u);
  ASSERT_GE(inputs.size(), 74u);

  // The catalogue comes first: 73 interfaces, then the resource list.
  EXPECT_EQ(inputs[0], std::make_pair(TypeOf<StringInput>(), TypeOf<String>()));
  // Two interfaces may share one plain type: String stands for both StringInput and
  // StringPtrInput.
  EXPECT_EQ(inputs[1], std::make_pair(TypeOf<StringPtrInput>(), TypeOf<String>()));
  EXPECT_EQ(inputs[2], std::make_pair(TypeOf<StringArrayInput>(), TypeOf<StringArray>()));
  EXPECT_EQ(inputs[72], std::make_pair(TypeOf<ArrayArrayMapInput>(), TypeOf<ArrayArrayMap>()));
  EXPECT_EQ(inputs[73], std::make_pair(TypeOf<ResourceArrayInput>(), TypeOf<ResourceArray>()));
  std::set<const Type*> registered_ifaces;
  for (size_t i = 0; i < 74; ++i) {
    registered_ifaces.insert(inputs[i].first);
    EXPECT_TRUE(inputs[i].second->Implements(inputs[i].first)) << inputs[i].second->name();
  }
  // The set drops duplicates, so 74 distinct entries prove that no interface was registered twice
  // in this range.
  EXPECT_EQ(registered_ifaces.size(), 74u);
  for (const Type* scalar_asset :
       {TypeOf<AssetInput>(), TypeOf<ArchiveInput>(), TypeOf<AssetOrArchiveInput>()}) {
    EXPECT_EQ(registered_ifaces.count(scalar_asset), 0u) << scalar_asset->name();
  }

  // 76 family outputs, then the two resource outputs; each under its own element type.
  EXPECT_EQ(outputs[0].second, TypeOf<StringOutput>());
  EXPECT_EQ(outputs[75].second, TypeOf<ArrayArrayMapOutput>());
  EXPECT_EQ(outputs[76].second, TypeOf<ResourceOutput>());
  EXPECT_EQ(outputs[77].second, TypeOf<ResourceArrayOutput>());
  std::set<const Type*> registered_outputs;
  for (size_t i = 0; i < 78; ++i) {
    registered_outputs.insert(outputs[i].second);
    EXPECT_EQ(outputs[i].first, outputs[i].second->ElementType()) << outputs[i].second->name();
    // Looking up by element type must lead back to the same output. If two families shared an
    // element type, one of them would fail here.
    EXPECT_EQ(OutputTypeFor(outputs[i].first), outputs[i].second);
  }
  EXPECT_EQ(registered_outputs.size(), 78u);
  EXPECT_EQ(registered_outputs.count(TypeOf<AnyOutput>()), 0u);
  // The key is a list of the named Bool, not of plain bool, since that is the element type of the
  // bool list output.
  EXPECT_EQ(OutputTypeFor(TypeOf<std::vector<Bool>>()), TypeOf<BoolArrayOutput>());
  EXPECT_EQ(OutputTypeFor(TypeOf<std::optional<ID>>()), TypeOf<IDPtrOutput>());
}

// The compile-time mapping decides what ApplyT returns, while the registry answers lookups at run
// time; the two must name the same output for the same type.
TEST(FamiliesTest, TheStaticMappingAgreesWithTheRegistry) {
  static_assert(std::is_same_v<OutputTypeOf<std::string>::type, StringOutput>);
  static_assert(
      std::is_same_v<OutputTypeOf<std::map<std::string, std::vector<Any>>>::type, ArrayMapOutput>);
  EXPECT_EQ(OutputTypeFor(TypeOf<std::map<std::string, std::vector<Any>>>()),
            TypeOf<ArrayMapOutput>());
  // ApplyT picks the family output of its result.
  auto n = String("abc").ToStringOutput().ApplyT(
      [](const std::string& s) { return std::vector<int>(s.size(), 1); });
  // The lambda returns std::vector<int>, so the result is an IntArrayOutput; "abc" has three
  // characters and gives three ones.
  static_assert(std::is_same_v<decltype(n), IntArrayOutput>);
  EXPECT_EQ(AwaitAs<std::vector<int>>(n), (std::vector<int>{1, 1, 1}));
}

TEST(FamiliesTest, IndexGivesTheElementOrTheZeroValue) {
  StringArrayOutput list = StringArray{String("a"), String("b"), String("c")}.ToStringArrayOutput();
  struct Case {
    int index;
    std::string want;
  };
  // The list has three elements, so 1 is in range, 3 is the first index past the end, and 5 and -1
  // are further out. An index out of range gives a known empty string, not an error.
  for (const Case& c : {Case{1, "b"}, Case{5, ""}, Case{-1, ""}, Case{3, ""}}) {
    StringOutput e = list.Index(Int(c.index));
    EXPECT_EQ(AwaitAs<std::string>(e), c.want) << c.index;
  }
  // The index may itself be an output.
  EXPECT_EQ(AwaitAs<std::string>(list.Index(Int(2).ToIntOutput())), "c");

  // Nested lists index one level; bool lists give plain booleans.
  StringArrayArrayOutput nested =
      StringArrayArray{StringArray{String("x")}}.ToStringArrayArrayOutput();
  EXPECT_EQ(AwaitAs<std::vector<std::string>>(nested.Index(Int(0))),
            (std::vector<std::string>{"x"}));
  BoolOutput flag = BoolArray{Bool(false), Bool(true)}.ToBoolArrayOutput().Index(Int(1));
  EXPECT_TRUE(AwaitAs<bool>(flag));
}

// Indexing must not lose what surrounds the value, even when there is no value to index.
TEST(FamiliesTest, IndexCarriesUnknownSecretAndDependencies) {
  auto dep = test_types::FakeResource();
  StringArrayOutput unknown = Pending<StringArrayOutput>();
  // Settled without a value: not known, not secret, one dependency and no error.
  unknown.getState()->fulfill(Value(), false, false, {dep}, Error());
  Awaited u = Await(unknown.Index(Int(0)));
  EXPECT_FALSE(u.known);
  EXPECT_EQ(u.deps, (Dependencies{dep}));

  StringMapOutput secret = Pending<StringMapOutput>();
  secret.getState()->resolve(Value::Of(std::map<std::string, std::string>{{"k", "v"}}), true, true,
                             {});
  // Await is used here because the secret flag has to be read as well as the value.
  Awaited s = Await(secret.MapIndex(String("k")));
  EXPECT_TRUE(s.secret);
  EXPECT_EQ(*s.value.As<std::string>(), "v");
}

TEST(FamiliesTest, MapIndexGivesTheValueOrTheZeroValue) {
  StringMapOutput map = StringMap{{"a", String("1")}}.ToStringMapOutput();
  EXPECT_EQ(AwaitAs<std::string>(map.MapIndex(String("a"))), "1");
  EXPECT_EQ(AwaitAs<std::string>(map.MapIndex(String("absent"))), "");
  IntArrayMapOutput lists = IntArrayMap{{"a", IntArray{Int(7)}}}.ToIntArrayMapOutput();
  EXPECT_EQ(AwaitAs<std::vector<int>>(lists.MapIndex(String("a"))), (std::vector<int>{7}));
  // The zero value of a list family is an empty list, so an absent key still gives a known result.
  EXPECT_TRUE(AwaitAs<std::vector<int>>(lists.MapIndex(String("b"))).empty());
}

TEST(FamiliesTest, OptionalConversionsAndElem) {
  StringPtrOutput present = String("text").ToStringOutput().ToStringPtrOutput();
  EXPECT_EQ(AwaitAs<std::optional<std::string>>(present), std::optional<std::string>("text"));
  EXPECT_EQ(AwaitAs<std::string>(present.Elem()), "text");

  StringPtrOutput empty = Pending<StringPtrOutput>();
  // This is known but absent, which differs from unknown: Elem turns it into a known zero value,
  // "" here and 0 for the int below.
  empty.getState()->resolve(Value::Of(std::optional<std::string>()), true, false, {});
  EXPECT_EQ(AwaitAs<std::string>(empty.Elem()), "");
  IntPtrOutput no_int = Pending<IntPtrOutput>();
  no_int.getState()->resolve(Value::Of(std::optional<int>()), true, false, {});
  EXPECT_EQ(AwaitAs<int>(no_int.Elem()), 0);

  // The plain scalar converts to the optional form through its output.
  EXPECT_EQ(AwaitAs<std::optional<double>>(Float64(2.5).ToFloat64PtrOutput()),
            std::optional<double>(2.5));
}

TEST(FamiliesTest, IDsAndURNsConvertToStrings) {
  StringOutput s = ID("i-123").ToStringOutput();
  EXPECT_EQ(AwaitAs<std::string>(s), "i-123");
  EXPECT_EQ(AwaitAs<std::optional<std::string>>(URN("urn:x").ToURNOutput().ToStringPtrOutput()),
            std::optional<std::string>("urn:x"));
  // An ID is a string input: the handle converts through the ID's own conversion.
  StringInput in = ID("i-9");
  // The handle reports the element type of its interface, std::string, although it holds an ID.
  EXPECT_EQ(in.ElementType(), TypeOf<std::string>());
  EXPECT_EQ(AwaitAs<std::string>(in.ToStringOutput()), "i-9");
  // An output can fill a handle just as a plain value can.
  IDInput id_in = ID("i-9").ToIDOutput();
  EXPECT_EQ(AwaitAs<ID>(id_in.ToIDOutput()), ID("i-9"));
}

TEST(FamiliesTest, AwaitIDAndAwaitURN) {
  auto id = awaitID(CallContext::Background(), ID("i-1").ToIDOutput());
  EXPECT_EQ(id.id, ID("i-1"));
  EXPECT_TRUE(id.known);

  IDOutput unknown = Pending<IDOutput>();
  // The value is unknown but marked secret, the combination on which the two await functions
  // differ.
  unknown.getState()->fulfill(Value(), false, true, {}, Error());
  auto u = awaitID(CallContext::Background(), unknown);
  EXPECT_FALSE(u.known);
  EXPECT_FALSE(u.secret);  // the ID's read drops the secret flag of an unknown value
  URNOutput unknown_urn = Pending<URNOutput>();
  unknown_urn.getState()->fulfill(Value(), false, true, {}, Error());
  auto uu = awaitURN(CallContext::Background(), unknown_urn);
  EXPECT_FALSE(uu.known);
  EXPECT_TRUE(uu.secret);  // the URN's keeps it

  URNOutput failed = Pending<URNOutput>();
  // A rejected output does not throw; its error comes back in the `err` field of the result.
  failed.getState()->reject(NewError("registration failed"));
  EXPECT_EQ(awaitURN(CallContext::Background(), failed).err.Message(), "registration failed");
}

TEST(FamiliesTest, AnyOutputConversions) {
  // The shaped conversions coerce element by element, so a list of Any becomes a list of strings
  // when each element holds one.
  std::vector<Any> strings{Any(std::string("a")), Any(std::string("b"))};
  EXPECT_EQ(AwaitAs<std::vector<std::string>>(AnyOf(Value::Of(strings)).AsStringArrayOutput()),
            (std::vector<std::string>{"a", "b"}));

  // One element of the wrong type fails the whole conversion, and the error names its index, here
  // 1.
  std::vector<Any> mixed{Any(std::string("a")), Any(1.5)};
  Awaited bad = Await(AnyOf(Value::Of(mixed)).AsStringArrayOutput());
  ASSERT_FALSE(bad.err.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // text after "not " is left open.
  EXPECT_EQ(bad.err.Message().rfind("[1]: expected value of type string, not ", 0), 0u)
      << bad.err.Message();

  // Scalars must be exactly of the type: a double is not an Int, a string not an ID.
  EXPECT_EQ(AwaitAs<int>(AnyOf(Value::Of(3)).AsIntOutput()), 3);
  EXPECT_FALSE(Await(AnyOf(Value::Of(3.0)).AsIntOutput()).err.ok());
  EXPECT_FALSE(Await(AnyOf(Value::Of(std::string("i"))).AsIDOutput()).err.ok());
  EXPECT_EQ(AwaitAs<ID>(AnyOf(Value::Of(ID("i"))).AsIDOutput()), ID("i"));
  // An optional only comes from an optional.
  EXPECT_FALSE(Await(AnyOf(Value::Of(std::string("s"))).AsStringPtrOutput()).err.ok());
  EXPECT_EQ(AwaitAs<std::optional<std::string>>(
                AnyOf(Value::Of(std::optional<std::string>("s"))).AsStringPtrOutput()),
            std::optional<std::string>("s"));
  // Either asset kind is an asset-or-archive.
  AssetOrArchive held =
      AwaitAs<AssetOrArchive>(AnyOf(Value::Of(NewStringAsset("x"))).AsAssetOrArchiveOutput());
  // Fatal, because the next line reads through the pointer.
  ASSERT_NE(held.asset(), nullptr);
  EXPECT_EQ(held.asset()->Text(), "x");
}

// The refusal does not depend on the state of the output: two of these are settled and the last is
// still pending.
TEST(FamiliesTest, OutputsRefuseJSON) {
  for (const Output& o : std::vector<Output>{String("x").ToStringOutput(), AnyOf(Value::Of(1)),
                                             Pending<MapMapOutput>()}) {
    auto json = o.MarshalJSON();
    ASSERT_FALSE(json.ok());
    EXPECT_EQ(json.error().Message(), "Outputs can not be marshaled to JSON");
  }
}

TEST(FamiliesTest, AssetsAndArchivesLiftAsTheirFamilies) {
  Archive site =
      NewAssetArchive({{"index.html", NewStringAsset("<p>")}, {"img", NewFileArchive("img")}});
  ArchiveOutput out = site.ToArchiveOutput();
  Archive got = AwaitAs<Archive>(out);
  // The entries are read through this pointer next, so a null one has to end the test.
  ASSERT_NE(got.Assets(), nullptr);
  EXPECT_EQ(got.Assets()->at("index.html").asset()->Text(), "<p>");
  EXPECT_EQ(got.Assets()->at("img").archive()->Path(), "img");

  // Widening keeps the kind: the asset-or-archive made from an archive answers through archive().
  AssetOrArchive either = AwaitAs<AssetOrArchive>(out.ToAssetOrArchiveOutput());
  EXPECT_NE(either.archive(), nullptr);

  // A list of either kind, given as objects or outputs.
  AssetOrArchiveArray list{NewFileAsset("a.txt"), NewRemoteAsset("https://x/y").ToAssetOutput(),
                           NewRemoteArchive("https://x/z.zip")};
  auto plain = AwaitAs<std::vector<AssetOrArchive>>(list.ToAssetOrArchiveArrayOutput());
  // The size is checked before indexing. Entry 1 went in as an output and comes out as a plain
  // asset, in its original place.
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0].asset()->Path(), "a.txt");
  EXPECT_EQ(plain[1].asset()->URI(), "https://x/y");
  EXPECT_EQ(plain[2].archive()->URI(), "https://x/z.zip");
}

TEST(FamiliesTest, AnyFamilyHoldsInputsOfEveryKind) {
  Map m{{"s", String("x")}, {"n", Int(2).ToIntOutput()}, {"l", StringArray{String("y")}}};
  // Each entry arrives as an Any holding the plain type of its input: the IntOutput under "n"
  // becomes the int 2, and the StringArray becomes a vector of strings.
  auto plain = AwaitAs<std::map<std::string, Any>>(m.ToMapOutput());
  EXPECT_EQ(*plain.at("s").value().As<std::string>(), "x");
  EXPECT_EQ(*plain.at("n").value().As<int>(), 2);
  EXPECT_EQ(*plain.at("l").value().As<std::vector<std::string>>(), (std::vector<std::string>{"y"}));
  AnyOutput n = m.ToMapOutput().MapIndex(String("n"));
  // The awaited value is itself an Any, so the int is one level further in.
  EXPECT_EQ(*AwaitAs<Any>(n).value().As<int>(), 2);
}

// A type that names StringInput and has its conversions as members, but lists none by name in
// its description: only a handle that bound them when it was made can reach them.
struct Shout : InputValue {
  std::string text;
  using kestro_interfaces = std::tuple<StringInput>;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Shout>("test.Shout")
        .Implements(&InputInterface)
        .Implements(&TypeOf<StringInput>)
        .ElementType(&TypeOf<std::string>);
  }
  // The added "!" shows which conversion ran: a result without it would mean that this member was
  // bypassed.
  StringOutput ToStringOutputWithContext(const CallContext& ctx) const {
    return String(text + "!").ToStringOutputWithContext(ctx);
  }
  // Goes through the string conversion above, so the optional form carries the "!" too.
  StringPtrOutput ToStringPtrOutputWithContext(const CallContext& ctx) const {
    return ToStringOutputWithContext(ctx).ToStringPtrOutputWithContext(ctx);
  }
};

TEST(FamiliesTest, InterfaceHandlesBindTheConversionsOfTheTypeTheyAreMadeFrom) {
  // The first braces initialise the InputValue base and "hey" is the text, so a bound conversion
  // gives "hey!". Calling by name through the description would fail, as no method is listed
  // there.
  StringInput in = Shout{{}, "hey"};
  EXPECT_EQ(AwaitAs<std::string>(in.ToStringOutput()), "hey!");
  EXPECT_EQ(AwaitAs<std::optional<std::string>>(in.ToStringPtrOutput()),
            std::optional<std::string>("hey!"));
  // Copies keep the binding; an ID converts as an ID does.
  StringInput copy = in;
  EXPECT_EQ(AwaitAs<std::string>(copy.ToStringOutput()), "hey!");
  StringInput id = ID("i-1");
  EXPECT_EQ(AwaitAs<std::string>(id.ToStringOutput()), "i-1");
}

TEST(FamiliesDeathTest, AnEmptyHandleHasNoConversion) {
  // With neither a bound table nor a held value, the conversion falls through to the call by name,
  // whose contract check ends the process.
  StringInput empty;
  EXPECT_DEATH(empty.ToStringOutput(), "ToStringOutputWithContext on an empty StringInput");
}

}  // namespace
}  // namespace kestro
