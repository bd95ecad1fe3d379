/*
 * Checks the input helpers against small record types declared here through KestroDescribe. Holder
 * gives the group walk outputs at several kinds of nesting; Source, Destination and Narrow differ
 * in field order or in the fields they have; Word offers a conversion to WordOutput. The
 * conversion test registers WordOutput first, since the lookup starts from the output type
 * registered for Letters.
 */
#include "kestro/internal/inputs.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "kestro/output.h"
#include "kestro/registry.h"

namespace kestro::internal {
namespace {

// Its own element type, so that its registration meets no other test's.
struct Letters {
  std::string text;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Letters>("test.Letters").Field<&Letters::text>("Text", "text");
  }
};

class WordOutput : public OutputOf<WordOutput, Letters> {
 public:
  using OutputOf::OutputOf;
  static TypeDecl KestroDescribe() { return OutputDecl<WordOutput>("test.WordOutput"); }
};

// An input that is no output itself but carries a conversion under the name ToOutputMethodName
// derives for WordOutput.
struct Word {
  std::string text;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Word>("test.Word")
        .AddMethod(Method{"ToWordOutputWithContext", &TypeOf<WordOutput>,
                          [](const CallContext&, const void* self) {
                            // The output has no work group and is resolved before it is returned,
                            // so awaiting it needs no other task to settle it.
                            WordOutput o = newOutput<WordOutput>(nullptr, {});
                            o.getState()->resolve(
                                Value::Of(Letters{static_cast<const Word*>(self)->text}), true,
                                false, {});
                            return Value::Of(o);
                          }});
  }
};

// Places outputs in a plain field, a list, a map of optionals and an any-holder; the walk meets
// them in the order the fields are described here.
struct Holder {
  WordOutput first;
  std::vector<WordOutput> list;
  std::map<std::string, std::optional<WordOutput>> map;
  Any any;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Holder>("test.Holder")
        .Field<&Holder::first>("First", "first")
        .Field<&Holder::list>("List", "list")
        .Field<&Holder::map>("Map", "map")
        .Field<&Holder::any>("Any", "any");
  }
};

// Describes B before A, the reverse of Destination, so mapping by index would pick the wrong
// field.
struct Source {
  int b = 0;
  std::string a;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Source>("test.Source")
        .Field<&Source::b>("B", "b")
        .Field<&Source::a>("A", "a");
  }
};
struct Destination {
  std::string a;
  int b = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Destination>("test.Destination")
        .Field<&Destination::a>("A", "a")
        .Field<&Destination::b>("B", "b");
  }
};
// Has no field A, so Source's field 1 cannot be mapped to it.
struct Narrow {
  int b = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Narrow>("test.Narrow").Field<&Narrow::b>("B", "b");
  }
};

TEST(InputsTest, GatherJoinsFindsEachGroupOnceInOrder) {
  auto g1 = std::make_shared<workGroup>(), g2 = std::make_shared<workGroup>();
  Holder h;
  h.first = newOutput<WordOutput>(g1, {});
  h.list = {newOutput<WordOutput>(g2, {}), newOutput<WordOutput>(g1, {})};
  h.map["k"] = newOutput<WordOutput>(nullptr, {});  // no group
  h.any = Any(newOutput<WordOutput>(g2, {}));
  workGroups groups = gatherJoins(Value::Of(h));
  // The walk meets g1, then g2 and g1 in the list, no group in the map and g2 in the any-holder:
  // four hits, two distinct groups.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.members()[0], g1);
  EXPECT_EQ(groups.members()[1], g2);
  EXPECT_EQ(gatherJoins(Value::Of(std::string("plain"))).size(), 0u);
  EXPECT_EQ(gatherJoins(Value()).size(), 0u);
}

TEST(InputsTest, MapStructTypesMatchesFieldsByName) {
  Destination d;
  auto same = mapStructTypes(TypeOf<Destination>(), TypeOf<Destination>());
  EXPECT_EQ(same(1, &d).field->name, "B");
  auto by_name = mapStructTypes(TypeOf<Source>(), TypeOf<Destination>());
  // Source field 0 is B, which sits at index 1 in Destination; writing through the slot changes
  // `d` itself.
  FieldMapping m = by_name(0, &d);  // Source.B
  EXPECT_EQ(m.field->name, "B");
  *m.slot.As<int>() = 9;
  EXPECT_EQ(d.b, 9);
  // Without a record the field is still matched, but there is no slot to write to.
  EXPECT_FALSE(by_name(1, nullptr).slot.valid());
}

TEST(InputsDeathTest, MapStructTypesRefusesWhatCannotMap) {
  EXPECT_DEATH((void)mapStructTypes(TypeOf<int>(), TypeOf<Destination>()),
               "from must be a struct type, got int32 \\(int32\\)");
  EXPECT_DEATH((void)mapStructTypes(TypeOf<Source>(), TypeOf<std::string>()),
               "to must be a struct type, got string \\(string\\)");
  auto narrow = mapStructTypes(TypeOf<Source>(), TypeOf<Narrow>());
  EXPECT_DEATH((void)narrow(1, nullptr),
               "unknown field A when marshaling inputs of type test.Source to test.Narrow");
}

TEST(InputsTest, CallToOutputMethodUsesTheRegisteredOutputsConversion) {
  RegisterOutputType<WordOutput>();
  EXPECT_EQ(ToOutputMethodName(TypeOf<WordOutput>()), "ToWordOutputWithContext");
  std::optional<Value> out =
      callToOutputMethod(CallContext::Background(), Value::Of(Word{"hi"}), TypeOf<Letters>());
  ASSERT_TRUE(out.has_value());
  Awaited a = awaitWithContext(CallContext::Background(), *out->As<WordOutput>());
  ASSERT_NE(a.value.As<Letters>(), nullptr);
  EXPECT_EQ(a.value.As<Letters>()->text, "hi");
  // No registered output for the destination, or no such conversion: nothing.
  EXPECT_FALSE(callToOutputMethod(CallContext::Background(), Value::Of(Word{"x"}), TypeOf<int>()));
  EXPECT_FALSE(callToOutputMethod(CallContext::Background(), Value::Of(3), TypeOf<Letters>()));
  // The null call function is not reached: the check compares just the result type, and string is
  // not WordOutput.
  const Method wrong{"ToWordOutputWithContext", &TypeOf<std::string>, nullptr};
  EXPECT_FALSE(checkToOutputMethod(wrong, TypeOf<WordOutput>()));
}

}  // namespace
}  // namespace kestro::internal
