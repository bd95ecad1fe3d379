/*
 * Builds, reads, prints and converts the values of the property model. The factory functions move
 * arrays and records behind shared pointers to const, and the typed accessors go through Get,
 * which checks the kind first. The queries and conversions are recursive: an object hands the walk
 * to PropertyMap, whose conversion calls MapRepl back on its values. Outputs have no text form of
 * their own, since TypeString and String rewrite them as a computed value, a secret or the bare
 * element.
 */
#include "common/resource/property_value.h"

#include <algorithm>

#include "common/resource/property_map.h"
#include "common/util/contract/contract.h"

namespace kestro::resource {

namespace contract = util::contract;

namespace {

// The name of each kind, by the index of its alternative in PropertyValue::Variant.
constexpr std::string_view kKindNames[] = {
    "null",  "bool",    "number",   "string", "[]",     "object",
    "asset", "archive", "computed", "output", "secret", "resourceReference",
};
// Fails the build when a kind is added to Variant without a name here. It compares only the
// counts, so the order of the names must be kept in step by hand.
static_assert(std::size(kKindNames) == std::variant_size_v<PropertyValue::Variant>);

// Lets a constructor check a pointer inside its initializer list, before v_ is set. This is what
// keeps the rule that shared alternatives are never null, on which the unchecked dereferences in
// String and the accessors rely.
template <class T>
std::shared_ptr<T> NotNull(std::shared_ptr<T> p, std::string_view what) {
  contract::Requiref(p != nullptr, what, "must not be null");
  return p;
}

// An asset or archive in its natural text form: "&{" + its fields separated by blanks + "}".
std::string Natural(const Asset& a) {
  return Sprintf("&{%v %v %v %v %v}", a.Sig, a.Hash, a.Text, a.Path, a.URI);
}

// Recurses into nested archives through the visit, and shows a null member as "<nil>". Empty
// fields still get their blanks: an archive with only the path "p" gives "&{  map[] p }".
std::string Natural(const Archive& a) {
  std::string members = "map[";
  if (a.Assets) {
    bool first = true;
    for (const auto& [name, member] : *a.Assets) {
      if (!first) members += ' ';
      first = false;
      members += name + ":";
      std::visit([&](const auto& p) { members += p ? Natural(*p) : "<nil>"; }, member);
    }
  }
  members += "]";
  return Sprintf("&{%v %v %v %v %v}", a.Sig, a.Hash, members, a.Path, a.URI);
}

// A plain-value record holder: an opaque description with the basic operations.
template <class R>
TypeDecl OpaqueDecl(std::string name) {
  return TypeDecl(Kind::kOther, std::move(name)).Ops(type_internal::BasicOps<R>());
}

}  // namespace

// Defined here and not in the header because PropertyMap is only forward declared there, and
// making the shared map needs the complete type.
PropertyValue::PropertyValue(PropertyMap m)
    : v_(std::make_shared<const PropertyMap>(std::move(m))) {}

PropertyValue::PropertyValue(std::shared_ptr<Asset> asset)
    : v_(NotNull(std::move(asset), "asset")) {}

PropertyValue::PropertyValue(std::shared_ptr<Archive> archive)
    : v_(NotNull(std::move(archive), "archive")) {}

PropertyValue::PropertyValue(std::shared_ptr<const Secret> secret)
    : v_(NotNull(std::move(secret), "secret")) {}

// get_if gives null on a mismatch instead of throwing, so the failure can name both kinds:
// NumberValue on a string reports "PropertyValue is string, not number". The names for `wanted`
// are spelled as in kKindNames.
template <class T>
const T& PropertyValue::Get(std::string_view wanted) const {
  const T* held = std::get_if<T>(&v_);
  contract::Assertf(held != nullptr, "PropertyValue is %v, not %v", kKindNames[v_.index()], wanted);
  return *held;
}

bool PropertyValue::BoolValue() const { return Get<bool>("bool"); }
double PropertyValue::NumberValue() const { return Get<double>("number"); }
const std::string& PropertyValue::StringValue() const { return Get<std::string>("string"); }
// The reference points into the shared array, so it stays valid while any copy of this value
// lives. The one from StringValue points into this very object and ends with it.
const PropertyValue::Array& PropertyValue::ArrayValue() const {
  return *Get<std::shared_ptr<const Array>>("[]");
}
const PropertyMap& PropertyValue::ObjectValue() const {
  return *Get<std::shared_ptr<const PropertyMap>>("object");
}
const std::shared_ptr<Asset>& PropertyValue::AssetValue() const {
  return Get<std::shared_ptr<Asset>>("asset");
}
const std::shared_ptr<Archive>& PropertyValue::ArchiveValue() const {
  return Get<std::shared_ptr<Archive>>("archive");
}
const Computed& PropertyValue::Input() const {
  return *Get<std::shared_ptr<const Computed>>("computed");
}
const Output& PropertyValue::OutputValue() const {
  return *Get<std::shared_ptr<const Output>>("output");
}
const std::shared_ptr<const Secret>& PropertyValue::SecretValue() const {
  return Get<std::shared_ptr<const Secret>>("secret");
}
const ResourceReference& PropertyValue::ResourceReferenceValue() const {
  return *Get<std::shared_ptr<const ResourceReference>>("resourceReference");
}

// An output answers by its flag alone, so a known output of null has a value and an unknown output
// with a placeholder element has none.
bool PropertyValue::HasValue() const {
  if (IsOutput()) return OutputValue().Known;
  return !IsNull();
}

bool PropertyValue::ContainsUnknowns() const {
  if (IsComputed()) return true;
  // The flag decides and the element is not visited: a known output around a computed value
  // answers false.
  if (IsOutput()) return !OutputValue().Known;
  if (IsArray()) {
    const Array& a = ArrayValue();
    // any_of stops at the first hit and is false for an empty array.
    return std::any_of(a.begin(), a.end(), [](const auto& e) { return e.ContainsUnknowns(); });
  }
  if (IsObject()) return ObjectValue().ContainsUnknowns();
  if (IsSecret()) return SecretValue()->Element.ContainsUnknowns();
  return false;
}

bool PropertyValue::ContainsSecrets() const {
  if (IsSecret()) return true;
  // Even a placeholder may be wrapped in a secret, so computed values are searched here, whereas
  // ContainsUnknowns stops at them.
  if (IsComputed()) return Input().Element.ContainsSecrets();
  // Known plays no part: an unknown output with its secret flag set still counts.
  if (IsOutput()) return OutputValue().Secret || OutputValue().Element.ContainsSecrets();
  if (IsArray()) {
    const Array& a = ArrayValue();
    return std::any_of(a.begin(), a.end(), [](const auto& e) { return e.ContainsSecrets(); });
  }
  if (IsObject()) return ObjectValue().ContainsSecrets();
  return false;
}

std::string PropertyValue::TypeString() const {
  if (IsComputed()) return "output<" + Input().Element.TypeString() + ">";
  if (IsOutput()) {
    const Output& o = OutputValue();
    // Known is tested before Secret, so with a string element an unknown secret output reads
    // "output<string>" and a known one "secret<string>". Swapping the two lines would change the
    // first case. The temporary value only lends its formatting and is dropped afterwards.
    if (!o.Known) return MakeComputed(o.Element).TypeString();
    if (o.Secret) return MakeSecret(o.Element).TypeString();
    return o.Element.TypeString();
  }
  if (IsSecret()) return "secret<" + SecretValue()->Element.TypeString() + ">";
  if (IsResourceReference()) {
    const ResourceReference& r = ResourceReferenceValue();
    // The ID goes through String and keeps its braces: the ID "i-1" appears as "{i-1}", an unknown
    // ID as "output<string>{}" and a null ID as "{<nil>}".
    return Sprintf("resourceReference(%q, %q, %q)", r.URN.String(), r.ID.String(),
                   r.PackageVersion);
  }
  return std::string(kKindNames[v_.index()]);
}

// Nested values call String themselves, so each level adds its own braces: an array of 1 and "a"
// gives "{[{1} {a}]}".
std::string PropertyValue::String() const {
  struct Natural {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(bool b) const { return Sprintf("%v", b); }
    std::string operator()(double d) const { return Sprintf("%v", d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const std::shared_ptr<const Array>& a) const {
      std::string out = "[";
      for (size_t i = 0; i < a->size(); ++i) {
        if (i > 0) out += ' ';
        out += (*a)[i].String();
      }
      return out + "]";
    }
    std::string operator()(const std::shared_ptr<const PropertyMap>& m) const {
      std::string out = "map[";
      bool first = true;
      // The map is unordered, so going through StableKeys is what makes the text the same on each
      // run.
      for (const PropertyKey& key : m->StableKeys()) {
        if (!first) out += ' ';
        first = false;
        out += key + ":" + m->at(key).String();
      }
      return out + "]";
    }
    // The qualification is needed because the local struct Natural hides the namespace's functions
    // of that name.
    std::string operator()(const std::shared_ptr<Asset>& a) const { return resource::Natural(*a); }
    std::string operator()(const std::shared_ptr<Archive>& a) const {
      return resource::Natural(*a);
    }
    // The record is left unnamed and unread, so nothing nested in a secret can reach the text, at
    // any depth.
    std::string operator()(const std::shared_ptr<const Secret>&) const {
      return std::string(kSecretPlaceholder);
    }
    std::string operator()(const std::shared_ptr<const ResourceReference>& r) const {
      return Sprintf("{%v %v %v}", r->URN.String(), r->ID.String(), r->PackageVersion);
    }
    // Handled before the visit.
    std::string operator()(const std::shared_ptr<const Computed>&) const { return ""; }
    // std::visit must be callable with every alternative, so these two overloads have to exist
    // even though their results are not used.
    std::string operator()(const std::shared_ptr<const Output>&) const { return ""; }
  };

  // Returns before the final Sprintf, since the braces follow the type here and do not surround
  // the value: "output<string>{}".
  if (IsComputed()) return Sprintf("%v{}", TypeString());
  if (IsOutput()) {
    const Output& o = OutputValue();
    if (!o.Known) return MakeComputed(o.Element).String();
    if (o.Secret) return MakeSecret(o.Element).String();
    return o.Element.String();
  }
  return Sprintf("{%v}", std::visit(Natural{}, v_));
}

Value PropertyValue::MapRepl(const KeyReplacer& key_hook,
                             const PlainValueReplacer& value_hook) const {
  // Calling an empty std::function throws, hence the test first.
  if (value_hook) {
    // The optional tells whether to replace and the Value inside may itself be empty, which stands
    // for null. A replacement is final: its content is not converted and the hook is not asked
    // about anything below it.
    if (std::optional<Value> replaced = value_hook(*this)) return std::move(*replaced);
  }
  struct Plain {
    const KeyReplacer& key_hook;
    const PlainValueReplacer& value_hook;
    Value operator()(std::monostate) const { return Value(); }
    Value operator()(bool b) const { return Value::Of(b); }
    Value operator()(double d) const { return Value::Of(d); }
    Value operator()(const std::string& s) const { return Value::Of(s); }
    Value operator()(const std::shared_ptr<const Array>& a) const {
      std::vector<Any> list;
      list.reserve(a->size());
      // Calling MapRepl on each element, and not visiting it directly, is what puts the value hook
      // in front of nested values too.
      for (const PropertyValue& e : *a) list.emplace_back(e.MapRepl(key_hook, value_hook));
      return Value::Of(std::move(list));
    }
    Value operator()(const std::shared_ptr<const PropertyMap>& m) const {
      return Value::Of(m->MapRepl(key_hook, value_hook));
    }
    // Passes on the same pointer, so a hash later computed through the plain value shows up in
    // this PropertyValue as well.
    Value operator()(const std::shared_ptr<Asset>& a) const { return Value::Of(a); }
    Value operator()(const std::shared_ptr<Archive>& a) const { return Value::Of(a); }
    // The record is copied out with its Element still a PropertyValue. The hooks are not asked
    // about that element; the same holds for outputs, secrets and references.
    Value operator()(const std::shared_ptr<const Computed>& c) const { return Value::Of(*c); }
    Value operator()(const std::shared_ptr<const Output>& o) const { return Value::Of(*o); }
    Value operator()(const std::shared_ptr<const Secret>& s) const { return Value::Of(s); }
    Value operator()(const std::shared_ptr<const ResourceReference>& r) const {
      return Value::Of(*r);
    }
  };
  // Plain keeps references to the hooks, which is fine because it lives only for this call.
  return std::visit(Plain{key_hook, value_hook}, v_);
}

// The flag separates an ID that is not known yet from no ID at all: both give an empty string, but
// only the computed case gives true.
std::pair<std::string, bool> ResourceReference::IDString() const {
  if (ID.IsString()) return {ID.StringValue(), true};
  if (ID.IsComputed()) return {"", true};
  return {"", false};
}

TypeDecl Computed::KestroDescribe() { return OpaqueDecl<Computed>("resource.Computed"); }
TypeDecl Output::KestroDescribe() { return OpaqueDecl<Output>("resource.Output"); }
TypeDecl ResourceReference::KestroDescribe() {
  return OpaqueDecl<ResourceReference>("resource.ResourceReference");
}

// Wrapping in Variant selects the private constructor, which the New functions reach as friends.
// MakeComputed and MakeSecret are not friends and go through NewComputedProperty and the public
// secret constructor.
PropertyValue NewBoolProperty(bool v) { return PropertyValue(PropertyValue::Variant(v)); }
PropertyValue NewNumberProperty(double v) { return PropertyValue(PropertyValue::Variant(v)); }
PropertyValue NewStringProperty(std::string v) {
  return PropertyValue(PropertyValue::Variant(std::move(v)));
}
// The caller's vector is moved into a const array, so nothing can change the elements after this
// point.
PropertyValue NewArrayProperty(PropertyValue::Array v) {
  return PropertyValue(
      PropertyValue::Variant(std::make_shared<const PropertyValue::Array>(std::move(v))));
}
PropertyValue NewComputedProperty(Computed v) {
  return PropertyValue(PropertyValue::Variant(std::make_shared<const Computed>(std::move(v))));
}
PropertyValue MakeComputed(PropertyValue v) {
  return NewComputedProperty(Computed{.Element = std::move(v)});
}
PropertyValue NewOutputProperty(Output v) {
  return PropertyValue(PropertyValue::Variant(std::make_shared<const Output>(std::move(v))));
}
// Each call allocates a separate Secret. To share an existing one, pass its SecretValue to the
// constructor instead.
PropertyValue MakeSecret(PropertyValue v) {
  return PropertyValue(std::make_shared<const Secret>(Secret{.Element = std::move(v)}));
}
PropertyValue NewResourceReferenceProperty(ResourceReference v) {
  return PropertyValue(
      PropertyValue::Variant(std::make_shared<const ResourceReference>(std::move(v))));
}

PropertyValue MakeCustomResourceReference(URN urn, std::string_view id,
                                          std::string package_version) {
  // An empty `id` means not known yet, so it must not be stored as a string: IDString could not
  // tell it from a real ID, and ID.IsComputed would be false.
  PropertyValue id_value =
      id.empty() ? MakeComputed(NewStringProperty("")) : NewStringProperty(std::string(id));
  return NewResourceReferenceProperty(
      ResourceReference{.URN = std::move(urn),
                        .ID = std::move(id_value),
                        .PackageVersion = std::move(package_version)});
}

// The null ID makes IDString answer ("", false), which sets a component apart from a custom
// resource whose ID is still unknown.
PropertyValue MakeComponentResourceReference(URN urn, std::string package_version) {
  return NewResourceReferenceProperty(ResourceReference{
      .URN = std::move(urn), .ID = PropertyValue(), .PackageVersion = std::move(package_version)});
}

}  // namespace kestro::resource
