/*
 * Checks PropertyValue against tables of sample values, then tests sharing, plain conversion and
 * kind checks one by one. The main table gives each sample its variant index, both text forms and
 * the answers of the three queries, so a change in how kinds are classified or printed shows up in
 * one named row. Small helpers build objects and outputs, with the known and secret flags spelled
 * out. Samples are built fresh inside each test, and the one shared object is a constant URN.
 */
#include "common/resource/property_value.h"

#include <gtest/gtest.h>

#include "common/resource/property_map.h"

namespace kestro::resource {
namespace {

const URN kURN("urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs");

// The pair has a const key because that is the element type of the underlying unordered_map, so
// the list can go straight to its inherited constructor.
PropertyValue Object(std::initializer_list<std::pair<const PropertyKey, PropertyValue>> kv) {
  return PropertyValue(PropertyMap(kv));
}

// The element is only a placeholder here. With Known false the value must report an unknown and no
// value, whatever the element holds.
PropertyValue UnknownOutput(PropertyValue element, bool secret = false) {
  return NewOutputProperty(Output{.Element = std::move(element), .Known = false, .Secret = secret});
}

// Differs from UnknownOutput only in the flag, so paired rows in the tables isolate its effect on
// the text and the queries.
PropertyValue KnownOutput(PropertyValue element, bool secret = false) {
  return NewOutputProperty(Output{.Element = std::move(element), .Known = true, .Secret = secret});
}

// Null is the only kind with index 0 and has no row in the table below, so its text and its
// missing value are checked here.
TEST(PropertyValueTest, DefaultIsNull) {
  PropertyValue v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_FALSE(v.HasValue());
  EXPECT_EQ(v.TypeString(), "null");
  EXPECT_EQ(v.String(), "{<nil>}");
}

// Rows worth tracing: the object is given as b, a but prints a first, because String sorts the
// keys. The known output of an unknown prints as "output<string>{}" yet contains no unknowns,
// since the query trusts the flag. The unknown secret output prints without "secret" but still
// counts as containing one. The secret of an unknown hides its content in String, while TypeString
// shows the full nesting "secret<output<number>>".
TEST(PropertyValueTest, KindsAndTheirQueries) {
  auto asset = std::make_shared<Asset>(Asset{.Hash = "h", .Text = "t"});
  auto archive = std::make_shared<Archive>(Archive{.Path = "p"});
  const struct {
    const char* name;
    PropertyValue v;
    size_t index;  // the kind: the alternative V() holds
    const char* type_string;
    const char* string;
    bool has_value, unknowns, secrets;
  } cases[] = {
      {"bool", NewBoolProperty(true), 1, "bool", "{true}", true, false, false},
      {"number", NewNumberProperty(1.5), 2, "number", "{1.5}", true, false, false},
      {"whole number", NewNumberProperty(3), 2, "number", "{3}", true, false, false},
      {"string", NewStringProperty("x"), 3, "string", "{x}", true, false, false},
      {"array", NewArrayProperty({NewNumberProperty(1), NewStringProperty("a")}), 4, "[]",
       "{[{1} {a}]}", true, false, false},
      {"object", Object({{"b", NewBoolProperty(false)}, {"a", NewNumberProperty(2)}}), 5, "object",
       "{map[a:{2} b:{false}]}", true, false, false},
      {"asset", PropertyValue(asset), 6, "asset", "{&{ h t  }}", true, false, false},
      {"archive", PropertyValue(archive), 7, "archive", "{&{  map[] p }}", true, false, false},
      {"computed string", MakeComputed(NewStringProperty("")), 8, "output<string>",
       "output<string>{}", true, true, false},
      {"computed secret", MakeComputed(MakeSecret(NewStringProperty(""))), 8,
       "output<secret<string>>", "output<secret<string>>{}", true, true, true},
      {"unknown output", UnknownOutput(NewStringProperty("")), 9, "output<string>",
       "output<string>{}", false, true, false},
      {"unknown secret output", UnknownOutput(NewStringProperty("s"), true), 9, "output<string>",
       "output<string>{}", false, true, true},
      {"known output", KnownOutput(NewStringProperty("v")), 9, "string", "{v}", true, false, false},
      {"known output of unknown", KnownOutput(MakeComputed(NewStringProperty(""))), 9,
       "output<string>", "output<string>{}", true, false, false},
      {"known secret output", KnownOutput(NewStringProperty("pw"), true), 9, "secret<string>",
       "{[secret]}", true, false, true},
      {"secret", MakeSecret(NewStringProperty("pw")), 10, "secret<string>", "{[secret]}", true,
       false, true},
      {"secret of unknown", MakeSecret(MakeComputed(NewNumberProperty(0))), 10,
       "secret<output<number>>", "{[secret]}", true, true, true},
      {"array of secret", NewArrayProperty({MakeSecret(NewStringProperty("pw"))}), 4, "[]",
       "{[{[secret]}]}", true, false, true},
      {"object of unknown", Object({{"k", MakeComputed(PropertyValue())}}), 5, "object",
       "{map[k:output<null>{}]}", true, true, false},
      {"custom reference", MakeCustomResourceReference(kURN, "i-1", "1.2.3"), 11,
       "resourceReference(\"urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs\", \"{i-1}\", "
       "\"1.2.3\")",
       "{{urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs {i-1} 1.2.3}}", true, false, false},
  };
  for (const auto& c : cases) {
    // Adds the row's name to each failure message, as the expectations in the loop are the same
    // for every row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.V().index(), c.index);
    // The predicates are listed in the order of Variant's alternatives, because the loop below
    // compares positions with the expected index. A new kind needs an entry at its own position.
    const bool predicates[] = {c.v.IsNull(),   c.v.IsBool(),    c.v.IsNumber(),
                               c.v.IsString(), c.v.IsArray(),   c.v.IsObject(),
                               c.v.IsAsset(),  c.v.IsArchive(), c.v.IsComputed(),
                               c.v.IsOutput(), c.v.IsSecret(),  c.v.IsResourceReference()};
    // Demands that exactly one predicate is true, and the right one: for a string only position 3
    // may hold.
    for (size_t i = 0; i < std::size(predicates); ++i) EXPECT_EQ(predicates[i], i == c.index) << i;
    EXPECT_EQ(c.v.TypeString(), c.type_string);
    EXPECT_EQ(c.v.String(), c.string);
    EXPECT_EQ(c.v.HasValue(), c.has_value);
    EXPECT_EQ(c.v.ContainsUnknowns(), c.unknowns);
    EXPECT_EQ(c.v.ContainsSecrets(), c.secrets);
  }
}

// Covers the routes by which a secret can reach the text: directly, through the flag of a known
// output, inside an object with a further object under the secret, and inside an array behind an
// output that is not flagged itself.
TEST(PropertyValueTest, SecretsNeverShowTheirContentInString) {
  const PropertyValue values[] = {
      MakeSecret(NewStringProperty("hunter2")),
      KnownOutput(NewStringProperty("hunter2"), true),
      Object({{"pw", MakeSecret(Object({{"inner", NewStringProperty("hunter2")}}))}}),
      NewArrayProperty({KnownOutput(MakeSecret(NewStringProperty("hunter2")))}),
  };
  for (const PropertyValue& v : values) {
    EXPECT_EQ(v.String().find("hunter2"), std::string::npos) << v.String();
    // Also asks for the placeholder, so a String that merely dropped the secret would not pass.
    EXPECT_NE(v.String().find("[secret]"), std::string::npos) << v.String();
  }
}

// The three rows are the three answers of IDString: ("i-1", true), ("", true) and ("", false). The
// type strings differ in the same way, by the String form of the ID.
TEST(PropertyValueTest, ResourceReferenceIDs) {
  const struct {
    const char* name;
    PropertyValue ref;
    std::string id;
    bool ok;
    const char* type_string;
  } cases[] = {
      {"custom", MakeCustomResourceReference(kURN, "i-1", ""), "i-1", true,
       "resourceReference(\"urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs\", \"{i-1}\", \"\")"},
      {"custom, ID unknown", MakeCustomResourceReference(kURN, "", "1.0.0"), "", true,
       "resourceReference(\"urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs\", "
       "\"output<string>{}\", \"1.0.0\")"},
      {"component", MakeComponentResourceReference(kURN, "2.0.0"), "", false,
       "resourceReference(\"urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs\", \"{<nil>}\", "
       "\"2.0.0\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ResourceReference& r = c.ref.ResourceReferenceValue();
    EXPECT_EQ(r.URN, kURN);
    EXPECT_EQ(r.IDString(), std::make_pair(c.id, c.ok));
    EXPECT_EQ(c.ref.TypeString(), c.type_string);
  }
  EXPECT_TRUE(MakeCustomResourceReference(kURN, "", "").ResourceReferenceValue().ID.IsComputed());
  EXPECT_TRUE(MakeComponentResourceReference(kURN, "").ResourceReferenceValue().ID.IsNull());
}

// Compares addresses and not contents, as equal contents would also pass if copying duplicated the
// data.
TEST(PropertyValueTest, CopiesShareWhatTheyHold) {
  auto asset = std::make_shared<Asset>(Asset{.Text = "t"});
  PropertyValue a(asset);
  PropertyValue b = a;
  // Written through the caller's own pointer after both values were built, and read back through
  // the second: one asset serves all three holders.
  asset->Hash = "filled in place";
  EXPECT_EQ(b.AssetValue()->Hash, "filled in place");

  PropertyValue s = MakeSecret(NewStringProperty("x"));
  PropertyValue t = s;
  EXPECT_EQ(s.SecretValue().get(), t.SecretValue().get());
  // Builds a value around an existing Secret, unlike MakeSecret, which would create a new one.
  PropertyValue shared(s.SecretValue());
  EXPECT_EQ(shared.SecretValue().get(), s.SecretValue().get());

  PropertyValue arr = NewArrayProperty({NewBoolProperty(true)});
  PropertyValue arr2 = arr;
  EXPECT_EQ(&arr.ArrayValue(), &arr2.ArrayValue());
}

// One object holds nearly every kind, so a single Mappable call shows which ones turn into plain
// C++ values and which stay records. Bool, number, string and array are converted, while computed,
// output, secret and reference keep their own types.
TEST(PropertyValueTest, MappableGivesPlainValuesAndRecords) {
  auto asset = std::make_shared<Asset>(Asset{.Text = "t"});
  PropertyValue secret = MakeSecret(NewStringProperty("pw"));
  PropertyValue v = Object({
      {"n", NewNumberProperty(2)},
      {"s", NewStringProperty("x")},
      {"b", NewBoolProperty(true)},
      {"null", PropertyValue()},
      {"list", NewArrayProperty({NewNumberProperty(1)})},
      {"asset", PropertyValue(asset)},
      {"secret", secret},
      {"computed", MakeComputed(NewStringProperty(""))},
      {"ref", MakeComponentResourceReference(kURN, "")},
      {"out", KnownOutput(NewStringProperty("o"))},
  });
  Value plain = v.Mappable();
  // As gives a pointer that is null on a type mismatch, so the ASSERT must come before the first
  // use of `m`.
  const auto* m = plain.As<std::map<std::string, Any>>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(*m->at("n").value().As<double>(), 2.0);
  EXPECT_EQ(*m->at("s").value().As<std::string>(), "x");
  EXPECT_TRUE(*m->at("b").value().As<bool>());
  // A null member keeps its key and maps to an empty Any; it is not dropped from the map.
  EXPECT_TRUE(m->at("null").empty());
  const auto* list = m->at("list").value().As<std::vector<Any>>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*(*list)[0].value().As<double>(), 1.0);
  // Pointer equality: the conversion hands over the asset itself and makes no copy.
  EXPECT_EQ(*m->at("asset").value().As<std::shared_ptr<Asset>>(), asset);
  // A secret member is the shared Secret record itself.
  EXPECT_EQ(*m->at("secret").value().As<std::shared_ptr<const Secret>>(), secret.SecretValue());
  EXPECT_TRUE(m->at("computed").value().As<Computed>()->Element.IsString());
  EXPECT_EQ(m->at("ref").value().As<ResourceReference>()->URN, kURN);
  // The known output is not unwrapped to its string "o". It stays an Output, so its flags and
  // dependencies survive the conversion.
  EXPECT_TRUE(m->at("out").value().As<Output>()->Known);
  EXPECT_TRUE(PropertyValue().Mappable().empty());
}

// Places a string in an array and another under a renamed key in an inner object, so both hooks
// have to be carried through two levels of recursion.
TEST(PropertyValueTest, MapReplAsksTheHooksAtEveryLevel) {
  PropertyValue v = Object({{"a", NewArrayProperty({NewNumberProperty(1), NewStringProperty("x")})},
                            {"b", Object({{"c", NewStringProperty("y")}})}});
  // Despite its name this changes only "c"; nullopt for other keys shows that unreplaced keys are
  // kept, as the lookups of "a" and "b" confirm.
  KeyReplacer upper = [](const std::string& k) -> std::optional<std::string> {
    return k == "c" ? std::optional<std::string>("C") : std::nullopt;
  };
  // Replaces strings alone. Containers answer nullopt, which is needed for the walk to go on into
  // them.
  PlainValueReplacer strings = [](const PropertyValue& p) -> std::optional<Value> {
    if (p.IsString()) return Value::Of(std::string("<") + p.StringValue() + ">");
    return std::nullopt;
  };
  Value plain = v.MapRepl(upper, strings);
  const auto& m = *plain.As<std::map<std::string, Any>>();
  const auto& list = *m.at("a").value().As<std::vector<Any>>();
  // The number next to the replaced string comes through the usual conversion, so the hook acts on
  // single elements and not on the whole array.
  EXPECT_EQ(*list[0].value().As<double>(), 1.0);
  EXPECT_EQ(*list[1].value().As<std::string>(), "<x>");
  const auto& inner = *m.at("b").value().As<std::map<std::string, Any>>();
  EXPECT_EQ(*inner.at("C").value().As<std::string>(), "<y>");
  // The replaced key takes the place of the old one; the value is not stored under both.
  EXPECT_FALSE(inner.contains("c"));
}

// A failed contract ends the process, so each case runs as a death test and matches the message.
// The casts to void discard results that are never produced.
TEST(PropertyValueDeathTest, AccessorsCheckTheKind) {
  PropertyValue s = NewStringProperty("x");
  EXPECT_DEATH((void)s.NumberValue(), "PropertyValue is string, not number");
  EXPECT_DEATH((void)PropertyValue().ObjectValue(), "PropertyValue is null, not object");
  EXPECT_DEATH((void)s.Input(), "PropertyValue is string, not computed");
  EXPECT_DEATH((void)NewBoolProperty(true).SecretValue(), "PropertyValue is bool, not secret");
  // Here construction itself fails: NotNull rejects the pointer before a value exists, and the
  // message names the argument instead of two kinds.
  EXPECT_DEATH((void)PropertyValue(std::shared_ptr<Asset>()), "asset: must not be null");
}

}  // namespace
}  // namespace kestro::resource
