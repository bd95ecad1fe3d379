// PropertyValue: the untyped value model in which every value crosses between the program and
// the engine (resource inputs and outputs, invoke arguments and results, call arguments and
// results).
//
// A PropertyValue holds exactly one of twelve kinds: null, bool, number (every number is a
// double), string, array, object (a PropertyMap), asset, archive, computed (an unknown value),
// output (a value with its known and secret flags and dependencies), secret and resource
// reference. The default value is null.
//
// Values are immutable once built and cheap to copy: a copy shares the array, map, record, Asset
// and Archive it holds. (The one change ever made to a shared record is the hash that an Asset or
// Archive computes in place, which every sharer then sees.)
//
// Example:
//   PropertyValue name = NewStringProperty("logs");
//   PropertyValue hidden = MakeSecret(name);
//   hidden.ContainsSecrets();  // true
//   hidden.TypeString();       // "secret<string>"
#ifndef KESTRO_COMMON_RESOURCE_PROPERTY_VALUE_H_
#define KESTRO_COMMON_RESOURCE_PROPERTY_VALUE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/resource/archive.h"
#include "common/resource/asset.h"
#include "common/resource/plain_types.h"
#include "common/resource/urn.h"
#include "common/types/type.h"
#include "common/types/value.h"
#include "kestro_properties_export.h"

namespace kestro::resource {

class PropertyMap;
class PropertyValue;
struct Computed;
struct Output;
struct Secret;
struct ResourceReference;

// A property map's key.
using PropertyKey = std::string;

// The key hook of the conversions to and from plain values: the replacement of `key`, or nothing
// to keep it.
using KeyReplacer = std::function<std::optional<std::string>(const std::string& key)>;
// The value hook of MapRepl: the plain value that replaces `v`, or nothing to convert `v` as
// usual. (An empty Value is the absent plain value.)
using PlainValueReplacer = std::function<std::optional<Value>(const PropertyValue& v)>;

// The text that the String form of a secret shows in place of its content: String is what
// verbose logs print, and secrets never reach them in the clear.
inline constexpr std::string_view kSecretPlaceholder = "[secret]";

// A value of the property model: exactly one of the twelve kinds above; null by default.
class KESTRO_PROPERTIES_EXPORT PropertyValue {
 public:
  // The array kind's elements.
  using Array = std::vector<PropertyValue>;
  // What a PropertyValue holds, one alternative per kind (in the order of the kinds above). The
  // shared alternatives are never null.
  using Variant =
      std::variant<std::monostate, bool, double, std::string, std::shared_ptr<const Array>,
                   std::shared_ptr<const PropertyMap>, std::shared_ptr<Asset>,
                   std::shared_ptr<Archive>, std::shared_ptr<const Computed>,
                   std::shared_ptr<const Output>, std::shared_ptr<const Secret>,
                   std::shared_ptr<const ResourceReference>>;

  // Null.
  PropertyValue() = default;
  // An object holding `m`.
  explicit PropertyValue(PropertyMap m);
  // An asset or archive. REQUIRES: not null.
  explicit PropertyValue(std::shared_ptr<Asset> asset);
  explicit PropertyValue(std::shared_ptr<Archive> archive);
  // A secret sharing `secret`. REQUIRES: not null.
  explicit PropertyValue(std::shared_ptr<const Secret> secret);

  // What this holds.
  const Variant& V() const { return v_; }

  // Whether this holds the kind each is named after.
  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsNumber() const { return std::holds_alternative<double>(v_); }
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  bool IsArray() const { return std::holds_alternative<std::shared_ptr<const Array>>(v_); }
  bool IsObject() const { return std::holds_alternative<std::shared_ptr<const PropertyMap>>(v_); }
  bool IsAsset() const { return std::holds_alternative<std::shared_ptr<Asset>>(v_); }
  bool IsArchive() const { return std::holds_alternative<std::shared_ptr<Archive>>(v_); }
  bool IsComputed() const { return std::holds_alternative<std::shared_ptr<const Computed>>(v_); }
  bool IsOutput() const { return std::holds_alternative<std::shared_ptr<const Output>>(v_); }
  bool IsSecret() const { return std::holds_alternative<std::shared_ptr<const Secret>>(v_); }
  bool IsResourceReference() const {
    return std::holds_alternative<std::shared_ptr<const ResourceReference>>(v_);
  }

  // The held value. REQUIRES (each): this holds that kind; anything else is a contract failure.
  bool BoolValue() const;
  double NumberValue() const;
  const std::string& StringValue() const;
  const Array& ArrayValue() const;
  const PropertyMap& ObjectValue() const;
  const std::shared_ptr<Asset>& AssetValue() const;
  const std::shared_ptr<Archive>& ArchiveValue() const;
  const Computed& Input() const;
  const Output& OutputValue() const;
  const std::shared_ptr<const Secret>& SecretValue() const;
  const ResourceReference& ResourceReferenceValue() const;

  // For an output, its Known flag; for every other kind, whether this is not null (a computed
  // value has a value).
  bool HasValue() const;
  // Whether this is or contains an unknown: computed, an unknown output (a known output is not
  // looked into), or an array, object or secret holding one.
  bool ContainsUnknowns() const;
  // Whether this is or contains a secret: a secret, a secret output, or a computed value, output,
  // array or object holding one.
  bool ContainsSecrets() const;

  // The kind's name: "null", "bool", "number", "string", "[]", "object", "asset", "archive";
  // "output<T>" for computed (T its element's TypeString); "secret<T>" for secrets; an output as
  // the computed value of its element when unknown, as its element when known, and as a secret
  // of its element when known and secret; "resourceReference(%q, %q, %q)" from a reference's URN,
  // its ID's String and its package version.
  std::string TypeString() const;
  // The text for log lines: "%v{}" with the TypeString of a computed value; outputs as for
  // TypeString, then this form of what they stand for; every other kind its held value in its
  // natural form inside braces ("{%v}"), except that a secret shows kSecretPlaceholder
  // ("{[secret]}") and never its content.
  std::string String() const;

  // This as a plain value: null gives the empty Value; bool, number and string a bool, double
  // and std::string; an array a std::vector<Any>; an object a std::map<std::string, Any>
  // (PropertyMap::MapRepl); an asset or archive its shared pointer; computed, output, secret and
  // resource reference their records (Computed, Output, std::shared_ptr<const Secret>,
  // ResourceReference), which have no plain form. `value_hook` is asked first, at every level;
  // `key_hook` replaces object keys. Either may be empty.
  [[nodiscard]] Value MapRepl(const KeyReplacer& key_hook,
                              const PlainValueReplacer& value_hook) const;
  // MapRepl without hooks.
  [[nodiscard]] Value Mappable() const { return MapRepl(nullptr, nullptr); }

 private:
  friend PropertyValue NewBoolProperty(bool v);
  friend PropertyValue NewNumberProperty(double v);
  friend PropertyValue NewStringProperty(std::string v);
  friend PropertyValue NewArrayProperty(Array v);
  friend PropertyValue NewComputedProperty(Computed v);
  friend PropertyValue NewOutputProperty(Output v);
  friend PropertyValue NewResourceReferenceProperty(ResourceReference v);

  explicit PropertyValue(Variant v) : v_(std::move(v)) {}

  // The held alternative T. REQUIRES: it is held (the message names both kinds).
  template <class T>
  const T& Get(std::string_view wanted) const;

  Variant v_;
};

// An unknown value: one that will only be known after the engine has acted. `Element` is a
// placeholder of the expected kind (an empty string, false, 0, an empty array or object...);
// only its kind carries information.
struct KESTRO_PROPERTIES_EXPORT Computed {
  // The placeholder of the expected kind; only its kind carries information.
  PropertyValue Element{};
  // The description of the record, for the record mapper.
  static TypeDecl KestroDescribe();
};

// A first-class output value: a value with whether it is known, whether it is secret and the
// URNs of the resources it depends on. When `Known` is false, `Element` is null or a placeholder.
struct KESTRO_PROPERTIES_EXPORT Output {
  // The value; null or a placeholder when not known.
  PropertyValue Element{};
  // Whether the value is known.
  bool Known = false;
  // Whether the value is secret.
  bool Secret = false;
  // The URNs of the resources the value depends on.
  std::vector<URN> Dependencies{};
  // The description of the record, for the record mapper.
  static TypeDecl KestroDescribe();
};

// A value that must be treated as sensitive. Held through a shared pointer, so values may share
// one Secret.
struct Secret {
  // The sensitive value.
  PropertyValue Element{};
};

// A reference to a registered resource. For a custom resource `ID` is a string value, or a
// computed string when the ID is not yet known; for a component resource it is null.
// `PackageVersion` is the version of the package that defines the resource's type, or empty.
struct KESTRO_PROPERTIES_EXPORT ResourceReference {
  // The URN of the referenced resource.
  resource::URN URN{};
  // The ID of a custom resource (a string, or a computed string when not yet known); null for a
  // component resource.
  PropertyValue ID{};
  // The version of the package that defines the resource's type, or empty.
  std::string PackageVersion{};

  // (the ID, true) when `ID` is a string; ("", true) when it is computed; ("", false) otherwise.
  std::pair<std::string, bool> IDString() const;
  // The description of the record, for the record mapper.
  static TypeDecl KestroDescribe();
};

// Constructors of the kinds that have one; objects, assets and archives use PropertyValue's
// constructors.
KESTRO_PROPERTIES_EXPORT PropertyValue NewBoolProperty(bool v);
KESTRO_PROPERTIES_EXPORT PropertyValue NewNumberProperty(double v);
KESTRO_PROPERTIES_EXPORT PropertyValue NewStringProperty(std::string v);
KESTRO_PROPERTIES_EXPORT PropertyValue NewArrayProperty(PropertyValue::Array v);
KESTRO_PROPERTIES_EXPORT PropertyValue NewComputedProperty(Computed v);
// A computed value whose element is `v`.
KESTRO_PROPERTIES_EXPORT PropertyValue MakeComputed(PropertyValue v);
KESTRO_PROPERTIES_EXPORT PropertyValue NewOutputProperty(Output v);
// A secret holding a new Secret whose element is `v`.
KESTRO_PROPERTIES_EXPORT PropertyValue MakeSecret(PropertyValue v);
KESTRO_PROPERTIES_EXPORT PropertyValue NewResourceReferenceProperty(ResourceReference v);
// A reference to a custom resource: its ID is the string `id`, or, when `id` is empty, a
// computed value whose element is the empty string.
KESTRO_PROPERTIES_EXPORT PropertyValue MakeCustomResourceReference(URN urn, std::string_view id,
                                                                   std::string package_version);
// A reference to a component resource: its ID is null.
KESTRO_PROPERTIES_EXPORT PropertyValue MakeComponentResourceReference(URN urn,
                                                                      std::string package_version);

}  // namespace kestro::resource

#endif  // KESTRO_COMMON_RESOURCE_PROPERTY_VALUE_H_
