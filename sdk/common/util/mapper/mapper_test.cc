/*
 * Exercises the encoder end to end: records are wrapped in a Value or ValueRef, passed through
 * Unmap or a configured Mapper, and the resulting map and error are inspected. The cases cover
 * missing required fields, number conversion, nested shapes, the collecting of nested failures,
 * absent sources, tag selection and contract failures. Most checks read the untyped results
 * through the Get helper, which fails the test when the held type is not the expected one.
 */
#include "common/util/mapper/mapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kestro::util::mapper {
namespace {

// Reads a plain value for comparisons.
template <class T>
const T& Get(const Any& a) {
  const T* v = a.value().As<T>();
  EXPECT_NE(v, nullptr) << "holds " << (a.empty() ? "nothing" : a.value().type()->name());
  // The shared zero gives the returned reference something to refer to after a mismatch, so the
  // test records the failure and carries on without dereferencing null.
  static const T zero{};
  return v ? *v : zero;
}

// Both fields start empty, but only "a" is required, so a default instance gives exactly one
// failure.
struct Nulls {
  std::optional<std::string> A;
  std::optional<std::string> B;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Nulls>("mapper.Nulls")
        .Field<&Nulls::A>("A", "a")
        .Field<&Nulls::B>("B", "b,optional");
  }
};

TEST(MapperTest, MissingRequiredFieldsAreReportedAndTheMapStillReturned) {
  Encoded out = Unmap(Value::Of(Nulls{}));
  ASSERT_TRUE(out.map.has_value());
  EXPECT_TRUE(out.map->empty());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error.Message(),
            "1 failures decoding:\n\ta: Missing required field 'a' on 'mapper.Nulls'");
  const MappingError* m = out.error.As<MappingError>();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->Failures().size(), 1u);
  const MissingError* missing = m->Failures()[0].As<MissingError>();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Type, TypeOf<Nulls>());
  EXPECT_EQ(missing->Fld, "a");

  // With IgnoreMissing the same empty record encodes to an empty map and no error.
  Encoded ignored = Mapper(Opts{.IgnoreMissing = true}).Encode(Value::Of(Nulls{}));
  EXPECT_FALSE(ignored.error);
  EXPECT_TRUE(ignored.map->empty());

  Encoded present = Unmap(Value::Of(Nulls{.A = "x", .B = "y"}));
  EXPECT_FALSE(present.error);
  EXPECT_EQ(Get<std::string>(present.map->at("a")), "x");
  EXPECT_EQ(Get<std::string>(present.map->at("b")), "y");
}

// The 64-bit fields hold the extremes of their types, where conversion to double is most likely to
// show a difference.
struct Numbers {
  int8_t I8 = -8;
  int16_t I16 = -16;
  int32_t I32 = 3;
  int64_t I64 = std::numeric_limits<int64_t>::min();
  uint8_t U8 = 8;
  uint16_t U16 = 16;
  uint32_t U32 = 32;
  uint64_t U64 = std::numeric_limits<uint64_t>::max();
  float F32 = 1.5f;
  double F64 = 0.25;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Numbers>("mapper.Numbers")
        .Field<&Numbers::I8>("I8", "i8")
        .Field<&Numbers::I16>("I16", "i16")
        .Field<&Numbers::I32>("I32", "i32")
        .Field<&Numbers::I64>("I64", "i64")
        .Field<&Numbers::U8>("U8", "u8")
        .Field<&Numbers::U16>("U16", "u16")
        .Field<&Numbers::U32>("U32", "u32")
        .Field<&Numbers::U64>("U64", "u64")
        .Field<&Numbers::F32>("F32", "f32")
        .Field<&Numbers::F64>("F64", "f64");
  }
};

// The int64 minimum is -2^63, which a double holds exactly. The uint64 maximum, 2^64 - 1, has no
// exact double and rounds to 2^64; the literal in the table rounds the same way, so plain equality
// works.
TEST(MapperTest, EveryNumberWidthEncodesAsADouble) {
  Encoded out = Unmap(Value::Of(Numbers{}));
  ASSERT_FALSE(out.error);
  const struct {
    const char* key;
    double want;
  } cases[] = {
      {"i8", -8.0}, {"i16", -16.0}, {"i32", 3.0},  {"i64", -9223372036854775808.0},
      {"u8", 8.0},  {"u16", 16.0},  {"u32", 32.0}, {"u64", 18446744073709551615.0},
      {"f32", 1.5}, {"f64", 0.25},
  };
  // Comparing sizes as well catches extra keys, which the loop over the expected ones would not
  // notice.
  ASSERT_EQ(out.map->size(), std::size(cases));
  for (const auto& c : cases) EXPECT_EQ(Get<double>(out.map->at(c.key)), c.want) << c.key;
}

// A class described as a scalar over std::string; its value should come out as a plain
// std::string, with no trace of the class.
class Name {
 public:
  Name() = default;
  explicit Name(std::string s) : s_(std::move(s)) {}
  operator std::string_view() const { return s_; }
  static TypeDecl KestroDescribe() { return NamedScalarDecl<Name, std::string>("mapper.Name"); }

 private:
  std::string s_;
};

struct Inner {
  std::optional<bool> Flag;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Inner>("mapper.Inner").Field<&Inner::Flag>("Flag", "flag");
  }
};

struct Base {
  std::string Id;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Base>("mapper.Base").Field<&Base::Id>("Id", "id");
  }
};

// Combines the encodable kinds with an embedded base and both ways of skipping a field. Held and
// Ref are optional, so leaving either empty is not a failure.
struct Shapes : Base {
  Name Label;
  bool On = false;
  std::vector<std::optional<int>> Counts;
  std::map<std::string, std::string> Tags;
  Inner Nested;
  Any Held;
  std::optional<Inner> Ref;
  int Skipped = 1;
  int Dashed = 2;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Shapes>("mapper.Shapes")
        .Field<&Shapes::Label>("Label", "label")
        .Field<&Shapes::On>("On", "on")
        .Field<&Shapes::Counts>("Counts", "counts")
        .Field<&Shapes::Tags>("Tags", "tags")
        .Field<&Shapes::Nested>("Nested", "nested")
        .Field<&Shapes::Held>("Held", "held,optional")
        .Field<&Shapes::Ref>("Ref", "ref,optional")
        .Field<&Shapes::Skipped>("Skipped", "skipped,skip")
        .Field<&Shapes::Dashed>("Dashed", "-")
        .Embeds<Base>("Base");
  }
};

TEST(MapperTest, EncodesEveryShapeIntoPlainValues) {
  Shapes s;
  s.Id = "id-1";
  s.Label = Name("lbl");
  s.On = true;
  s.Counts = {1, std::nullopt, 3};
  s.Tags = {{"k", "v"}};
  s.Nested.Flag = false;
  s.Held = Any(Inner{.Flag = true});
  Encoded out = Unmap(Value::Of(s));
  ASSERT_FALSE(out.error) << out.error.Message();
  const PlainMap& m = *out.map;
  // The seven keys are label, on, counts, tags, nested, held and id.
  EXPECT_EQ(m.size(), 7u);  // no "skipped", "-" or "ref" key
  EXPECT_FALSE(m.contains("skipped"));
  EXPECT_FALSE(m.contains("-"));
  EXPECT_FALSE(m.contains("ref"));
  EXPECT_EQ(Get<std::string>(m.at("id")), "id-1");  // from the embedded record
  EXPECT_EQ(Get<std::string>(m.at("label")), "lbl");
  EXPECT_TRUE(Get<bool>(m.at("on")));
  const auto& counts = Get<std::vector<Any>>(m.at("counts"));
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(Get<double>(counts[0]), 1.0);
  // An empty list element keeps its position as an empty Any, so later elements do not shift; an
  // empty record field would have lost its key instead.
  EXPECT_TRUE(counts[1].empty());
  EXPECT_EQ(Get<double>(counts[2]), 3.0);
  EXPECT_EQ(Get<std::string>(Get<PlainMap>(m.at("tags")).at("k")), "v");
  EXPECT_FALSE(Get<bool>(Get<PlainMap>(m.at("nested")).at("flag")));
  // The any-holder is followed to the Inner it holds, so the result is a nested map and not a
  // wrapped record.
  EXPECT_TRUE(Get<bool>(Get<PlainMap>(m.at("held")).at("flag")));
}

// Puts the same Inner in a direct field, a list and a map, because a failure inside a record is
// treated differently from one inside a list or map.
struct Outer {
  Inner Direct;
  std::vector<Inner> List;
  std::map<std::string, Inner> Map;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Outer>("mapper.Outer")
        .Field<&Outer::Direct>("Direct", "direct")
        .Field<&Outer::List>("List", "list")
        .Field<&Outer::Map>("Map", "map");
  }
};

// Each Inner without a Flag adds one failure: the default Direct, the second list element and the
// map entry "m", three in all. The first list element is fine, yet the whole list is dropped
// because its neighbour failed.
TEST(MapperTest, NestedFailuresAreCollectedInOrder) {
  Outer o;
  o.List = {Inner{.Flag = true}, Inner{}};
  o.Map = {{"m", Inner{}}};
  Encoded out = Unmap(Value::Of(o));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error.Message(),
            "3 failures decoding:"
            "\n\tflag: Missing required field 'flag' on 'mapper.Inner'"
            "\n\tflag: Missing required field 'flag' on 'mapper.Inner'"
            "\n\tflag: Missing required field 'flag' on 'mapper.Inner'");
  // A record with failures is still stored; a list or map with failing members is not, and
  // the failures stand for it (no extra missing-field failure).
  ASSERT_TRUE(out.map.has_value());
  EXPECT_TRUE(Get<PlainMap>(out.map->at("direct")).empty());
  EXPECT_FALSE(out.map->contains("list"));
  EXPECT_FALSE(out.map->contains("map"));
}

TEST(MapperTest, AbsentSourcesGiveNothing) {
  // An empty Value, an empty optional and an empty any-holder are each absent sources. Unlike a
  // record with nothing to store, which gives an empty map, they give no map at all.
  for (const Value& v : {Value(), Value::Of(std::optional<Nulls>()), Value::Of(Any())}) {
    Encoded out = Unmap(v);
    EXPECT_FALSE(out.map.has_value());
    EXPECT_FALSE(out.error);
  }
  // References are followed.
  Encoded out = Unmap(Value::Of(std::optional<Inner>(Inner{.Flag = true})));
  ASSERT_TRUE(out.map.has_value());
  EXPECT_TRUE(Get<bool>(out.map->at("flag")));
  Inner in{.Flag = false};
  // Get returns a reference into the temporary result, which lives only to the end of this
  // expression, so the flag is read at once.
  EXPECT_FALSE(Get<bool>(Unmap(ValueRef::To(in)).map->at("flag")));
}

// With the default options both tag names make an entry, so the single field X is stored twice,
// under "j" and "k". Restricting Tags to kestro leaves only "k".
TEST(MapperTest, TagsChooseTheKeys) {
  struct Both {
    int X = 7;
    static TypeDecl KestroDescribe() {
      return RecordDecl<Both>("mapper.Both").TaggedField<&Both::X>("X", R"(kestro:"k" json:"j")");
    }
  };
  Encoded all = Unmap(Value::Of(Both{}));
  EXPECT_EQ(all.map->size(), 2u);
  EXPECT_EQ(Get<double>(all.map->at("j")), 7.0);
  EXPECT_EQ(Get<double>(all.map->at("k")), 7.0);
  Encoded only = Mapper(Opts{.Tags = {"kestro"}}).Encode(Value::Of(Both{}));
  EXPECT_EQ(only.map->size(), 1u);
  EXPECT_TRUE(only.map->contains("k"));
}

// A fixed-size array is a kind the encoder does not accept, unlike std::vector.
struct Fixed {
  std::array<int, 2> Pair{};
  static TypeDecl KestroDescribe() {
    return RecordDecl<Fixed>("mapper.Fixed").Field<&Fixed::Pair>("Pair", "pair");
  }
};

// The first case fails on the source itself, since an int is not a record. The second passes that
// check and fails only when the encoder reaches the array field.
TEST(MapperDeathTest, ContractFailures) {
  EXPECT_DEATH((void)Unmap(Value::Of(3)),
               "Source int32 must be a struct type with `kestro:\"x\"` tags to direct encoding "
               "\\(kind int32\\)");
  EXPECT_DEATH((void)Unmap(Value::Of(Fixed{})), "Unrecognized field type 'array' during encoding");
}

}  // namespace
}  // namespace kestro::util::mapper
