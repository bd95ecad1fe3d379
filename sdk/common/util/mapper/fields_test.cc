/*
 * Checks the order in which record fields are flattened and how their tags become entries. Small
 * record types describe themselves through KestroDescribe, and the tests compare the flattened
 * names or parsed entries with literal lists, order included. The death tests cover the two
 * contract failures: a type that is not a record, and an unknown tag part.
 */
#include "common/util/mapper/fields.h"

#include <gtest/gtest.h>

#include "common/types/testing/label.h"
#include "common/types/value.h"

namespace kestro::util::mapper {
namespace {

// A named string: embedded below as a base that is not a record.
using test_types::Label;

struct Deep {
  int D = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Deep>("fields.Deep").Field<&Deep::D>("D", "d");
  }
};
struct Mid : Deep {
  int M = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Mid>("fields.Mid").Embeds<Deep>("Deep").Field<&Mid::M>("M", "m");
  }
};
struct Side {
  int S = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Side>("fields.Side").Field<&Side::S>("S", "s");
  }
};
// The embedded records are described between and after the plain fields, so a walk that expanded
// them in place would give a different order from the one expected below.
struct Top : Mid, Side, Label {
  int A = 0;
  int B = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Top>("fields.Top")
        .Field<&Top::A>("A", "a")
        .Embeds<Mid>("Mid")
        .Embeds<Label>("Label")
        .Field<&Top::B>("B", "b")
        .Embeds<Side>("Side");
  }
};

std::vector<std::string> Names(const std::vector<const Field*>& fields) {
  std::vector<std::string> names;
  for (const Field* f : fields) names.push_back(f->name);
  return names;
}

TEST(StructFieldsTest, OwnFieldsFirstThenEmbeddedRecordsBreadthFirst) {
  // Top's own fields, then Mid's and Side's (level 1), then Deep's (level 2); the embedded
  // named string contributes nothing.
  EXPECT_EQ(Names(StructFields(TypeOf<Top>())),
            (std::vector<std::string>{"A", "B", "M", "S", "D"}));
}

TEST(StructFieldsDeathTest, OnlyRecords) {
  // The pattern is a regular expression, so the parentheses of the message are escaped.
  EXPECT_DEATH((void)StructFields(TypeOf<int>()),
               "StructFields only valid on struct types; int32 is not one \\(kind int32\\)");
}

// Each field stands for one tag case: two tag names, one name with both marks, the "-" key, a skip
// part, an optional part, no tag, and an empty json value beside a usable kestro one.
struct Tagged {
  int Both = 0;
  int JSONOnly = 0;
  int Dash = 0;
  int Skipped = 0;
  int Opt = 0;
  int Untagged = 0;
  int EmptyJSON = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Tagged>("fields.Tagged")
        .TaggedField<&Tagged::Both>("Both", R"(kestro:"k,optional" json:"j")")
        .TaggedField<&Tagged::JSONOnly>("JSONOnly", R"(json:"only,omitempty,skip")")
        .Field<&Tagged::Dash>("Dash", "-")
        .Field<&Tagged::Skipped>("Skipped", "sk,skip")
        .Field<&Tagged::Opt>("Opt", "opt,omitempty")
        .UntaggedField<&Tagged::Untagged>("Untagged")
        .TaggedField<&Tagged::EmptyJSON>("EmptyJSON", R"(json:"" kestro:"e")");
  }
};

struct Entry {
  std::string field, key;
  bool optional, skip;
  bool operator==(const Entry&) const = default;
};

// Copies the field name out of each entry, so that expected entries can be written as literals
// instead of Field pointers.
std::vector<Entry> Entries(const Type* t, const Opts& opts) {
  std::vector<Entry> out;
  for (const auto& e : internal::structFieldsTags(t, opts)) {
    out.push_back({e.Info->name, e.Key, e.Optional, e.Skip});
  }
  return out;
}

// "Both" lists its json entry first although kestro is written first in its tag text, because the
// order comes from the option list. The empty json value of "EmptyJSON" makes no entry, and
// "Untagged" makes none at all.
TEST(StructFieldsTagsTest, OneEntryPerTagNameWithAValue) {
  EXPECT_EQ(Entries(TypeOf<Tagged>(), Opts{}), (std::vector<Entry>{
                                                   {"Both", "j", false, false},
                                                   {"Both", "k", true, false},
                                                   {"JSONOnly", "only", true, true},
                                                   {"Dash", "-", false, true},
                                                   {"Skipped", "sk", false, true},
                                                   {"Opt", "opt", true, false},
                                                   {"EmptyJSON", "e", false, false},
                                               }));
}

// The meanings of "skip" and "omitempty" are swapped here: "sk,skip" becomes optional and
// "opt,omitempty" becomes skipped. "JSONOnly" drops out because it has no kestro tag, while the
// key "-" still skips, since that rule does not depend on SkipTags.
TEST(StructFieldsTagsTest, OptionsChooseTagsAndParts) {
  Opts opts{.Tags = {"kestro"}, .OptionalTags = {"optional", "skip"}, .SkipTags = {"omitempty"}};
  EXPECT_EQ(Entries(TypeOf<Tagged>(), opts), (std::vector<Entry>{
                                                 {"Both", "k", true, false},
                                                 {"Dash", "-", false, true},
                                                 {"Skipped", "sk", true, false},
                                                 {"Opt", "opt", false, true},
                                                 {"EmptyJSON", "e", false, false},
                                             }));
}

// The valid part "optional" comes before the bad one, so the check has to go past the first part
// to fail.
struct BadPart {
  int X = 0;
  static TypeDecl KestroDescribe() {
    return RecordDecl<BadPart>("fields.BadPart").Field<&BadPart::X>("X", "x,optional,sometimes");
  }
};

TEST(StructFieldsTagsDeathTest, UnrecognizedTagPart) {
  EXPECT_DEATH((void)internal::structFieldsTags(TypeOf<BadPart>(), Opts{}),
               "Unrecognized tagpart on field fields.BadPart.X: sometimes");
}

}  // namespace
}  // namespace kestro::util::mapper
