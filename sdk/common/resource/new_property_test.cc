/*
 * Checks the conversion from plain host values to property values by converting small literals and
 * comparing the result, mostly through its String form. The tests move from single values to
 * records, the property model's own types, a round trip through Mappable, the two hooks and absent
 * records. The last test covers inputs that must stop the process. Flag, Tags and Required are
 * local types that describe themselves through KestroDescribe, so the converter can be driven
 * without any real resource type.
 */
#include "common/resource/new_property.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/resource/plain_types.h"
#include "common/types/testing/label.h"

namespace kestro::resource {
namespace {

using test_types::Label;

// A named type over bool. The converter accepts plain bool but not this, and RefusedPlainValues
// relies on the description reporting the name test.Flag together with the kind bool.
struct Flag {
  bool v = false;
  Flag() = default;
  explicit Flag(bool b) : v(b) {}
  explicit operator bool() const { return v; }
  static TypeDecl KestroDescribe() { return NamedScalarDecl<Flag, bool>("test.Flag"); }
};

// A record whose optional fields behave differently when unset. With only Name given, the empty
// optional Size vanishes from the resulting map, while the empty Labels list stays as
// `labels:{[]}`.
struct Tags {
  std::string Name{};
  std::optional<int> Size{};
  std::vector<Label> Labels{};
  static TypeDecl KestroDescribe() {
    return RecordDecl<Tags>("test.Tags")
        .Field<&Tags::Name>("Name", "name")
        .TaggedField<&Tags::Size>("Size", R"(kestro:"size,optional")")
        .Field<&Tags::Labels>("Labels", "labels,optional");
  }
};

// Each converted value prints in its own braces, so a list of 1 and "a" reads `{[{1} {a}]}`.
// Numbers print as floating point, which is why 1 << 40 appears as 1.099511627776e+12 and
// 4000000000 as 4e+09.
TEST(NewPropertyValueTest, PlainValuesByTypeAndShape) {
  const struct {
    const char* name;
    Value plain;
    const char* string;  // PropertyValue::String of the result
  } cases[] = {
      {"absent", Value(), "{<nil>}"},
      {"string", Value::Of(std::string("x")), "{x}"},
      {"named string", Value::Of(Label("lbl")), "{lbl}"},
      {"bool", Value::Of(true), "{true}"},
      {"int32", Value::Of(int32_t{-3}), "{-3}"},
      {"int64", Value::Of(int64_t{1} << 40), "{1.099511627776e+12}"},
      {"uint32", Value::Of(uint32_t{4000000000u}), "{4e+09}"},
      {"float", Value::Of(0.5f), "{0.5}"},
      {"double", Value::Of(2.25), "{2.25}"},
      {"list", Value::Of(std::vector<Any>{Any(1), Any(std::string("a")), Any()}),
       "{[{1} {a} {<nil>}]}"},
      {"typed list", Value::Of(std::vector<std::string>{"s"}), "{[{s}]}"},
      {"fixed array", Value::Of(std::array<double, 2>{1, 2}), "{[{1} {2}]}"},
      {"map", Value::Of(std::map<std::string, Any>{{"k", Any(std::string("v"))}}), "{map[k:{v}]}"},
      {"empty optional", Value::Of(std::optional<int>()), "{<nil>}"},
      {"optional", Value::Of(std::optional<int>(7)), "{7}"},
      {"empty any", Value::Of(Any()), "{<nil>}"},
      {"any", Value::Of(Any(std::string("held"))), "{held}"},
      {"record", Value::Of(Tags{.Name = "n", .Size = 2, .Labels = {Label("l")}}),
       "{map[labels:{[{l}]} name:{n} size:{2}]}"},
      {"record, optional fields absent", Value::Of(Tags{.Name = "n"}),
       "{map[labels:{[]} name:{n}]}"},
  };
  // The row name is streamed into the assertion because the rows share one line of code, and a
  // failure would otherwise not say which input broke.
  for (const auto& c : cases) {
    EXPECT_EQ(NewPropertyValue(c.plain).String(), c.string) << c.name;
  }
}

// Guards against a detour through a signed integer, which would turn 2^63 negative. 2^63 is exact
// as a double, but 2^64 - 1 needs 64 bits of precision and rounds up to 2^64, hence the expected
// 18446744073709551616.
TEST(NewPropertyValueTest, UnsignedValuesKeepTheirMagnitude) {
  const uint64_t top = uint64_t{1} << 63;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(NewPropertyValue(Value::Of(top)).NumberValue(), 9223372036854775808.0);
  EXPECT_EQ(NewPropertyValue(Value::Of(max)).NumberValue(), 18446744073709551616.0);
  EXPECT_EQ(NewPropertyValue(Value::Of(std::numeric_limits<int64_t>::min())).NumberValue(),
            -9223372036854775808.0);
}

// The comparisons on asset, archive and secret are between pointers, so they demand the very same
// shared object and not an equal copy. A null asset pointer becomes the null property value.
TEST(NewPropertyValueTest, ModelRecordsAndSharedPointersPassThrough) {
  auto asset = std::make_shared<Asset>(Asset{.Text = "t"});
  auto archive = std::make_shared<Archive>(Archive{.Path = "p"});
  auto secret = std::make_shared<const Secret>(Secret{.Element = NewStringProperty("pw")});
  EXPECT_EQ(NewPropertyValue(Value::Of(asset)).AssetValue(), asset);
  EXPECT_EQ(NewPropertyValue(Value::Of(archive)).ArchiveValue(), archive);
  EXPECT_EQ(NewPropertyValue(Value::Of(secret)).SecretValue(), secret);
  EXPECT_TRUE(NewPropertyValue(Value::Of(std::shared_ptr<Asset>())).IsNull());
  EXPECT_TRUE(NewPropertyValue(Value::Of(Computed{.Element = NewStringProperty("")})).IsComputed());
  PropertyValue out = NewPropertyValue(Value::Of(Output{.Known = true, .Secret = true}));
  ASSERT_TRUE(out.IsOutput());
  EXPECT_TRUE(out.OutputValue().Secret);
  PropertyValue ref = NewPropertyValue(Value::Of(ResourceReference{.URN = URN("urn:x")}));
  EXPECT_EQ(ref.ResourceReferenceValue().URN, URN("urn:x"));
}

// The secret and the unknown nested in the map must survive the trip out to plain values and back,
// along with the null entry.
TEST(NewPropertyValueTest, RoundTripsThroughMappable) {
  PropertyValue v = PropertyValue(PropertyMap{
      {"a", NewArrayProperty({NewNumberProperty(1), MakeSecret(NewStringProperty("s"))})},
      {"o", PropertyValue(PropertyMap{{"b", NewBoolProperty(false)}, {"n", PropertyValue()}})},
      {"c", MakeComputed(NewStringProperty(""))},
  });
  EXPECT_EQ(NewPropertyValue(v.Mappable()).String(), v.String());
  EXPECT_EQ(NewPropertyValue(v.Mappable()).TypeString(), "object");
}

TEST(NewPropertyValueTest, HooksReplaceKeysAndValues) {
  KeyReplacer key_hook = [](const std::string& k) -> std::optional<std::string> {
    if (k == "name") return "NAME";
    return std::nullopt;
  };
  // Answers for the string "secret" and for absent values, and leaves the rest to the usual
  // conversion by returning nothing.
  PropertyValueReplacer value_hook = [](ValueRef v) -> std::optional<PropertyValue> {
    if (const auto* s = v.As<std::string>(); s && *s == "secret") {
      return MakeSecret(NewStringProperty(*s));
    }
    if (!v.valid()) return NewStringProperty("was absent");
    return std::nullopt;
  };
  PropertyMap m = NewPropertyMapRepl(Value::Of(Tags{.Name = "secret"}), key_hook, value_hook);
  // Size is unset and so has no key at all; the hook does not get to turn it into "was absent".
  // NAME comes first because upper case sorts before lower case.
  EXPECT_EQ(m.StableKeys(), (std::vector<PropertyKey>{"NAME", "labels"}));
  EXPECT_TRUE(m.at("NAME").IsSecret());

  // Unlike an unset record field, a map entry holding an empty Any keeps its key and reaches the
  // hook as an invalid reference.
  PropertyMap from_map = NewPropertyMapFromMapRepl(
      {{"name", Any()}, {"other", Any(std::string("secret"))}}, key_hook, value_hook);
  EXPECT_EQ(from_map.at("NAME").StringValue(), "was absent");
  EXPECT_TRUE(from_map.at("other").IsSecret());

  // The hook must also see the elements of a typed list inside a map, not just values held in an
  // Any.
  PropertyValue nested = NewPropertyValueRepl(
      Value::Of(std::map<std::string, std::vector<std::string>>{{"name", {"secret", "x"}}}),
      key_hook, value_hook);
  const PropertyValue::Array& list = nested.ObjectValue().at("NAME").ArrayValue();
  EXPECT_TRUE(list[0].IsSecret());
  EXPECT_EQ(list[1].StringValue(), "x");
}

TEST(NewPropertyValueTest, AbsentRecordGivesAnEmptyMap) {
  EXPECT_TRUE(NewPropertyMapRepl(Value::Of(std::optional<Tags>()), nullptr, nullptr).empty());
  EXPECT_TRUE(NewPropertyMapFromMap({}).empty());
}

// Name can be empty as a C++ type but is not marked optional in the description, so a default
// Required fails to map.
struct Required {
  std::optional<std::string> Name;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Required>("test.Required").Field<&Required::Name>("Name", "name");
  }
};

// The patterns pin the message texts. The last case fails in the record mapper, before any field
// is converted.
TEST(NewPropertyValueDeathTest, RefusedPlainValues) {
  EXPECT_DEATH((void)NewPropertyValue(Value::Of(int8_t{1})),
               "Unrecognized value type: type=int8 kind=int8");
  EXPECT_DEATH((void)NewPropertyValue(Value::Of(uint16_t{1})),
               "Unrecognized value type: type=uint16 kind=uint16");
  EXPECT_DEATH((void)NewPropertyValue(Value::Of(Flag(true))),
               "Unrecognized value type: type=test.Flag kind=bool");
  EXPECT_DEATH((void)NewPropertyValue(Value::Of(Required{})),
               "Struct of properties failed to map correctly: 1 failures decoding:\n\tname: "
               "Missing required field 'name' on 'test.Required'");
}

}  // namespace
}  // namespace kestro::resource
