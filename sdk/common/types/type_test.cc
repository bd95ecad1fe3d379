/*
 * Checks the runtime type descriptions and the values built on them by comparing type-erased
 * access with plain C++ access to the same object. The local structs each supply a static
 * KestroDescribe, from which TypeOf yields a description. The tests follow that description to
 * fields, element types and ops, and read or write objects through Value, ValueRef or raw
 * addresses. Field indexes follow the order of declaration inside KestroDescribe, so reordering
 * those calls breaks the tests. The tests are independent, except that Throwing keeps static state
 * that its test must leave reset.
 */
#include "common/types/type.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>

#include "common/types/testing/label.h"
#include "common/types/value.h"

namespace kestro {
namespace {

using test_types::Label;

struct Count {
  int v = 0;
  Count() = default;
  explicit Count(int x) : v(x) {}
  explicit operator int() const { return v; }
  static TypeDecl KestroDescribe() { return NamedScalarDecl<Count, int>("test.Count"); }
};

struct Node {
  std::string Name;
  // std::vector may be declared with the still incomplete Node, which is what lets the record
  // contain itself.
  std::vector<Node> Children;
  std::optional<int> Weight;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Node>("test.Node")
        .Field<&Node::Name>("Name", "name")
        .Field<&Node::Children>("Children", "children")
        .UntaggedField<&Node::Weight>("Weight");
  }
};

TEST(TypeTest, BuiltinDescriptionsAreUniqueAndNamed) {
  // Descriptions are compared by address: interning keeps one per C++ type, so pointer equality
  // stands for type equality.
  EXPECT_EQ(TypeOf<std::string>(), TypeOf<std::string>());
  EXPECT_NE(TypeOf<int>(), TypeOf<int64_t>());
  const struct {
    const Type* type;
    Kind kind;
    const char* name;
  } cases[] = {
      {TypeOf<bool>(), Kind::kBool, "bool"},
      {TypeOf<int>(), Kind::kInt32, "int32"},
      {TypeOf<double>(), Kind::kFloat64, "float64"},
      {TypeOf<std::string>(), Kind::kString, "string"},
      {TypeOf<std::vector<std::string>>(), Kind::kList, "[]string"},
      {TypeOf<std::array<int, 3>>(), Kind::kArray, "[3]int32"},
      {TypeOf<std::map<std::string, double>>(), Kind::kMap, "map[string]float64"},
      {TypeOf<std::optional<bool>>(), Kind::kOptional, "*bool"},
      {TypeOf<std::vector<std::optional<Label>>>(), Kind::kList, "[]*test.Label"},
      {AnyType(), Kind::kAny, "interface {}"},
  };
  for (const auto& c : cases) {
    // The name is streamed because all rows share this line, and a failure would otherwise not say
    // which row it was.
    EXPECT_EQ(c.type->kind(), c.kind) << c.name;
    EXPECT_EQ(c.type->name(), c.name);
  }
  EXPECT_EQ(TypeOf<std::vector<int>>()->elem(), TypeOf<int>());
  EXPECT_EQ(Sprintf("%v", TypeOf<std::vector<int>>()), "[]int32");
}

TEST(TypeTest, RecursiveRecordsDescribeTheirFields) {
  const Type* node = TypeOf<Node>();
  ASSERT_EQ(node->kind(), Kind::kRecord);
  ASSERT_EQ(node->fields().size(), 3u);
  // The description graph has a cycle here: Node leads to its list of children, whose element is
  // the same Node pointer. Code that walks descriptions recursively has to allow for that.
  EXPECT_EQ(node->fields()[1].type_desc()->elem(), node);
  EXPECT_EQ(node->fields()[0].tag, "name");
  EXPECT_TRUE(node->fields()[0].has_tag);
  EXPECT_FALSE(node->fields()[2].has_tag);

  Value v = Value::Zero(node);
  ValueRef ref = v.MutableRef();
  ref.Field(0).As<std::string>()->assign("root");
  ValueRef kids = ref.Field(1);
  // Resizing must come first, since At(1) requires more than one element. The view in kids stays
  // usable because it addresses the vector object itself, whereas a view of an element could
  // dangle after a later resize.
  kids.type()->ops().resize(kids.data(), 2);
  kids.At(1).Field(0).As<std::string>()->assign("second");
  EXPECT_EQ(v.As<Node>()->Name, "root");
  ASSERT_EQ(v.As<Node>()->Children.size(), 2u);
  EXPECT_EQ(v.As<Node>()->Children[1].Name, "second");

  // A copy is deep: changing it leaves the original alone.
  Value c = v.Copy();
  c.MutableRef().Field(0).As<std::string>()->assign("changed");
  EXPECT_EQ(v.As<Node>()->Name, "root");
}

struct Base {
  int Id = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Base>("test.Base").Field<&Base::Id>("Id", "id");
  }
};
struct Tagged : Base {
  std::string Name;
  // Name is declared before the base, so it is field 0 and Base is field 1, whatever their order
  // in memory.
  static TypeDecl KestroDescribe() {
    return RecordDecl<Tagged>("test.Tagged")
        .TaggedField<&Tagged::Name>("Name", R"(json:"name,omitempty" kestro:"name,optional")")
        .Embeds<Base>("Base");
  }
};

TEST(TypeTest, FieldTagsAndEmbeddedRecords) {
  const Type* t = TypeOf<Tagged>();
  const Field& name = t->fields()[0];
  EXPECT_EQ(name.Lookup("json"), "name,omitempty");
  EXPECT_EQ(name.Lookup("kestro"), "name,optional");
  // The tag member holds just the kestro entry of the full tag string, while Lookup reaches the
  // entries of other keys too.
  EXPECT_EQ(name.tag, "name,optional");
  EXPECT_EQ(name.Lookup("yaml"), std::nullopt);
  EXPECT_TRUE(t->fields()[1].embedded);
  Tagged v;
  v.Id = 7;
  // The cast from void* is valid only if access returns the address of the Base subobject; reading
  // back 7 confirms it.
  EXPECT_EQ(static_cast<Base*>(t->fields()[1].access(&v))->Id, 7);
}

TEST(TypeTest, AssignabilityAndConvertibility) {
  const Type* str = TypeOf<std::string>();
  const Type* label = TypeOf<Label>();
  EXPECT_TRUE(str->AssignableTo(str));
  EXPECT_TRUE(str->AssignableTo(AnyType()));
  EXPECT_TRUE(TypeOf<Node>()->AssignableTo(AnyType()));
  EXPECT_FALSE(str->AssignableTo(label));
  EXPECT_TRUE(str->ConvertibleTo(label));
  EXPECT_TRUE(label->ConvertibleTo(str));
  EXPECT_TRUE(TypeOf<int>()->ConvertibleTo(TypeOf<double>()));
  EXPECT_TRUE(TypeOf<Count>()->ConvertibleTo(TypeOf<int64_t>()));
  EXPECT_FALSE(TypeOf<int>()->ConvertibleTo(str));
  // Convertible elements do not make lists convertible: int converts to double, yet the vectors do
  // not.
  EXPECT_FALSE(TypeOf<std::vector<int>>()->ConvertibleTo(TypeOf<std::vector<double>>()));
  EXPECT_EQ(label->underlying(), str);
}

TEST(TypeTest, ScalarOpsReadAndWriteThroughTheRepresentation) {
  Value count = Value::Of(Count(7));
  // The int inside Count is widened on reading, so 7 comes back as 7.0.
  EXPECT_EQ(count.type()->ops().get_float(count.data()), 7.0);
  Value label = Value::Zero(TypeOf<Label>());
  label.type()->ops().set_string(label.MutableRef().data(), "hello");
  EXPECT_EQ(std::string_view(*label.As<Label>()), "hello");
  EXPECT_EQ(label.As<std::string>(), nullptr);  // a named form is a different type
}

TEST(TypeTest, MapsAndOptionalsThroughOps) {
  Value m = Value::Zero(TypeOf<std::map<std::string, std::optional<int>>>());
  const TypeOps& mops = m.type()->ops();
  // The slot is the address of the new entry's optional, which starts empty; emplace then gives it
  // an int and returns that int's address.
  void* slot = mops.insert(m.MutableRef().data(), "b");
  const TypeOps& oops = m.type()->elem()->ops();
  *static_cast<int*>(oops.emplace(slot)) = 3;
  // Inserted after "b" and left empty, so the expected list proves both key order and the unset
  // state.
  mops.insert(m.MutableRef().data(), "a");
  std::vector<std::string> keys;
  mops.for_each(m.data(), [&](const std::string& k, const void* v) {
    keys.push_back(k + (oops.has(v) ? "=set" : "=unset"));
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"a=unset", "b=set"}));
}

TEST(TypeTest, AnyHoldsAnything) {
  Any a(std::string("x"));
  const Value* held = AnyType()->ops().held(&a);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held->As<std::string>(), "x");
  Any empty;
  EXPECT_EQ(AnyType()->ops().held(&empty), nullptr);
}

// A record described by a table of offsets, as generated code does; the map member makes it a
// non-standard-layout type, which the tables must still reach.
struct Tabled {
  int First = 0;
  std::map<std::string, std::string> Tags;
  std::optional<std::string> Last;
  static TypeDecl KestroDescribe() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // Rows store the address of TypeOf rather than its result, so the table can be constexpr. A
    // null tag marks an untagged field.
    static constexpr FieldSpec kFields[] = {
        {"First", "first", &TypeOf<int>, offsetof(Tabled, First)},
        {"Tags", "tags", &TypeOf<std::map<std::string, std::string>>, offsetof(Tabled, Tags)},
        {"Last", nullptr, &TypeOf<std::optional<std::string>>, offsetof(Tabled, Last)},
    };
#pragma GCC diagnostic pop
    return RecordDecl<Tabled>("test.Tabled").Fields(kFields);
  }
};

TEST(TypeTest, FieldTablesReachEachMemberAndKeepTags) {
  Tabled v;
  const auto fields = TypeOf<Tabled>()->fields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].access(&v), &v.First);
  EXPECT_EQ(fields[1].access(&v), &v.Tags);
  EXPECT_EQ(fields[2].access(&v), &v.Last);
  EXPECT_EQ(fields[1].type_desc(), (TypeOf<std::map<std::string, std::string>>()));
  EXPECT_TRUE(fields[0].has_tag);
  EXPECT_EQ(fields[0].tag, "first");
  // A plain tag such as "first" is also found under the kestro key, so both ways of reading it
  // agree.
  EXPECT_EQ(fields[0].Lookup("kestro"), "first");
  EXPECT_FALSE(fields[2].has_tag);
  EXPECT_EQ(fields[2].Lookup("kestro"), std::nullopt);
  // Writing through the table is writing the member.
  ValueRef(fields[2].type_desc(), fields[2].access(&v))
      .Assign(Value::Of(std::optional<std::string>("z")));
  EXPECT_EQ(v.Last, "z");
}

// Counts its live instances; building one with `Throwing::fail` set throws.
struct Throwing {
  static inline int live = 0;
  static inline bool fail = false;
  std::string payload = "p";
  Throwing() {
    if (fail) throw std::runtime_error("no");
    // Counted last, because no destructor runs for an object whose constructor threw; counting
    // earlier would leave live too high.
    ++live;
  }
  // Declaring this and the destructor suppresses the implicit move constructor, so moving a
  // Throwing also lands here and is counted.
  Throwing(const Throwing& o) : payload(o.payload) {
    if (fail) throw std::runtime_error("no");
    ++live;
  }
  Throwing& operator=(const Throwing&) = default;
  ~Throwing() { --live; }
  static TypeDecl KestroDescribe() { return RecordDecl<Throwing>("test.Throwing"); }
};

struct alignas(64) Wide {
  int v = 5;
  static TypeDecl KestroDescribe() { return RecordDecl<Wide>("test.Wide"); }
};
// Aligned as malloc aligns, further than a box aligns its object.
struct alignas(16) Pair16 {
  double a = 1, b = 2;
  static TypeDecl KestroDescribe() { return RecordDecl<Pair16>("test.Pair16"); }
};

TEST(TypeTest, ValuesEndTheirObjectsOnceAndSurviveThrowingConstructors) {
  {
    Value a = Value::Zero(TypeOf<Throwing>());
    Value b = a.Copy();
    Value c = Value::Of(Throwing());
    // The temporaries used to build c are gone by now, leaving a, b and c.
    EXPECT_EQ(Throwing::live, 3);
    EXPECT_EQ(b.As<Throwing>()->payload, "p");
    Throwing::fail = true;
    EXPECT_THROW((void)a.Copy(), std::runtime_error);
    EXPECT_THROW((void)Value::Zero(TypeOf<Throwing>()), std::runtime_error);
    // The flag is static, so it must be cleared before anything else constructs a Throwing.
    Throwing::fail = false;
    EXPECT_EQ(Throwing::live, 3);
  }
  EXPECT_EQ(Throwing::live, 0);
  // Over-aligned types keep their alignment.
  Value w = Value::Zero(TypeOf<Wide>()).Copy();
  // The address checked belongs to the copy, since the zero value was a temporary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.data()) % 64, 0u);
  // A zero value is default-constructed, not zero-filled, so the member initializer's 5 appears.
  EXPECT_EQ(w.As<Wide>()->v, 5);
  Value p = Value::Of(Pair16{3, 4}).Copy();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p.data()) % 16, 0u);
  // The default for b is 2, so 4 shows that the contents were carried over.
  EXPECT_EQ(p.As<Pair16>()->b, 4);
}

}  // namespace
}  // namespace kestro
