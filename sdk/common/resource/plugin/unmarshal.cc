/*
 * Decodes protobuf Struct and Value messages into property values as MarshalOptions directs.
 * walkProperties sorts a struct's members and hands each one that is not plain to
 * unmarshalPropertyValue, which sends nested structs to unmarshalStruct; that decodes the members
 * first and only then looks for a signature and turns the finished map into an asset, archive,
 * secret, reference or output value. Three outcomes travel back up: an error, which ends the whole
 * conversion, an empty optional for a dropped value, and a value, which may be null. Nesting depth
 * and the secret flag are passed down as arguments.
 */
#include "common/resource/plugin/unmarshal.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/resource/asset_serialize.h"
#include "common/resource/plugin/internal/log_text.h"
#include "common/resource/plugin/signatures.h"
#include "common/util/contract/contract.h"
#include "common/util/errors.h"
#include "common/util/logging/logging.h"

namespace kestro::resource::plugin {

namespace contract = util::contract;
namespace logging = util::logging;
using google::protobuf::Struct;
using google::protobuf::Value;

namespace internal {

// The unknown that the sentinel `s` stands for (a computed value whose element is an empty value
// of the sentinel's kind) and true; or a null value and false when `s` is no sentinel.
std::pair<PropertyValue, bool> unmarshalUnknownPropertyValue(std::string_view s,
                                                             const MarshalOptions& /*opts*/) {
  // The seven sentinels have one length, so a string of another length is ruled out before it is
  // compared; isPlainWire asserts that at compile time.
  if (s.size() != UnknownStringValue.size()) return {PropertyValue(), false};
  PropertyValue element;
  if (s == UnknownBoolValue) {
    element = NewBoolProperty(false);
  } else if (s == UnknownNumberValue) {
    element = NewNumberProperty(0);
  } else if (s == UnknownStringValue) {
    element = NewStringProperty("");
  } else if (s == UnknownArrayValue) {
    element = NewArrayProperty({});
  } else if (s == UnknownAssetValue) {
    // The element has to show its kind, so the asset is an empty record and not a null pointer.
    element = PropertyValue(std::make_shared<Asset>());
  } else if (s == UnknownArchiveValue) {
    element = PropertyValue(std::make_shared<Archive>());
  } else if (s == UnknownObjectValue) {
    element = PropertyValue(PropertyMap());
  } else {
    return {PropertyValue(), false};
  }
  return {MakeComputed(std::move(element)), true};
}

// `v` as a secret with KeepSecrets; else `v` itself.
PropertyValue unmarshalSecretPropertyValue(PropertyValue v, const MarshalOptions& opts) {
  if (opts.KeepSecrets) return MakeSecret(std::move(v));
  logging::V(5).Infof("unmarshalling secret as raw value, as opts.KeepSecrets is false");
  return v;
}

}  // namespace internal

namespace {

using UnmarshalResult = Result<std::optional<PropertyValue>>;

// The walkers below carry the nesting depth (the struct being decoded counts as one) and
// `beneath_secret`: inside a secret the log lines and messages hide every value.
Result<PropertyMap> unmarshalProperties(const Struct* props, const MarshalOptions& opts, int depth,
                                        bool beneath_secret);
// An empty optional means that `v` is dropped, while a wire null comes back as a null value.
// Callers keep the two apart: a dropped member is left out, a null one stays unless SkipNulls is
// set.
UnmarshalResult unmarshalPropertyValue(const PropertyKey& key, const Value* v,
                                       const MarshalOptions& opts, int depth, bool beneath_secret);

// A string from the wire: an unknown when it is a sentinel (an error with RejectUnknowns, dropped
// without KeepUnknowns), else the string.
UnmarshalResult unmarshalString(const PropertyKey& key, std::string_view s,
                                const MarshalOptions& opts) {
  auto [unknown, is_unknown] = internal::unmarshalUnknownPropertyValue(s, opts);
  if (!is_unknown) return std::optional<PropertyValue>(NewStringProperty(std::string(s)));
  if (opts.RejectUnknowns) return Errorf("unexpected unknown property value for %q", key);
  if (opts.KeepUnknowns) return std::optional<PropertyValue>(std::move(unknown));
  return std::optional<PropertyValue>();
}

// Whether `s` is the object of a secret or of a secret output value, whose members must not be
// logged: the decision is taken before the members are decoded and logged.
bool IsSecretObject(const Struct& s) {
  const auto& fields = s.fields();
  auto sig = fields.find(std::string(SignatureKey));
  if (sig == fields.end() || !sig->second.has_string_value()) return false;
  if (sig->second.string_value() == SecretSignature) return true;
  if (sig->second.string_value() != OutputValueSignature) return false;
  auto secret = fields.find("secret");
  return secret != fields.end() && secret->second.has_bool_value() && secret->second.bool_value();
}

// The text of an unrecognised signature in its message.
std::string SignatureText(const PropertyValue& sig, bool beneath_secret) {
  // The signature is itself a member of the hidden object, so it is masked in the error as it is
  // in the log.
  if (beneath_secret) return std::string(kSecretPlaceholder);
  if (sig.IsString()) return sig.StringValue();
  if (sig.IsBool()) return sig.BoolValue() ? "true" : "false";
  if (sig.IsNumber()) return Sprintf("%v", sig.NumberValue());
  if (sig.IsNull()) return "<nil>";
  return sig.String();
}

// Looks in the decoded map, so a member that was dropped or skipped while decoding seems absent,
// just like one that was not on the wire. The pointer is into `object` and must not outlive it.
const PropertyValue* Member(const PropertyMap& object, std::string_view name) {
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &it->second;
}

// The decoded object is turned back into plain data by Mappable and read by DeserializeAsset.
// RejectAssets is tested before any of that work.
UnmarshalResult unmarshalAsset(const PropertyKey& key, const PropertyMap& object,
                               const MarshalOptions& opts) {
  if (opts.RejectAssets) return Errorf("unexpected Asset property value for %q", key);
  Result<std::shared_ptr<Asset>> asset = DeserializeAsset(object.Mappable());
  if (!asset.ok()) return asset.error();
  // The caller has already matched the asset signature, so a null result would be a programming
  // error and not bad input.
  contract::Assertf(*asset != nullptr, "an asset object was not read as an asset");
  if (opts.ComputeAssetHashes) {
    if (Error err = (*asset)->EnsureHash()) {
      return Errorf("failed to compute asset hash for %q: %w", key, err);
    }
  }
  return std::optional<PropertyValue>(PropertyValue(*std::move(asset)));
}

// Takes the same steps as unmarshalAsset, with the archive reader and its own messages.
UnmarshalResult unmarshalArchive(const PropertyKey& key, const PropertyMap& object,
                                 const MarshalOptions& opts) {
  if (opts.RejectAssets) return Errorf("unexpected Asset Archive property value for %q", key);
  Result<std::shared_ptr<Archive>> archive = DeserializeArchive(object.Mappable());
  if (!archive.ok()) return archive.error();
  contract::Assertf(*archive != nullptr, "an archive object was not read as an archive");
  if (opts.ComputeAssetHashes) {
    if (Error err = (*archive)->EnsureHash()) {
      return Errorf("failed to compute archive hash for %q: %w", key, err);
    }
  }
  return std::optional<PropertyValue>(PropertyValue(*std::move(archive)));
}

// Tells the kinds of reference apart by "id": absent for a component, empty for a custom resource
// whose ID is not known, otherwise the ID itself. The type checks come before the options decide
// the form, so a package version that is not a string is an error even when only the ID is used.
UnmarshalResult unmarshalResourceReference(const PropertyKey& key, const PropertyMap& object,
                                           const MarshalOptions& opts) {
  const PropertyValue* urn = Member(object, "urn");
  if (urn == nullptr) return Errorf("malformed resource reference for %q: missing urn", key);
  if (!urn->IsString()) return Errorf("malformed resource reference for %q: urn not a string", key);

  // An unknown ID counts as the empty ID.
  std::optional<std::string> id;
  if (const PropertyValue* v = Member(object, "id")) {
    if (v->IsString()) {
      id = v->StringValue();
    } else if (v->IsComputed()) {
      id = "";
    } else {
      return Errorf("malformed resource reference for %q: id not a string", key);
    }
  }
  std::string package_version;
  if (const PropertyValue* v = Member(object, "packageVersion")) {
    if (!v->IsString()) {
      return Errorf("malformed resource reference for %q: packageVersion not a string", key);
    }
    package_version = v->StringValue();
  }

  if (opts.KeepResources) {
    URN ref_urn(urn->StringValue());
    if (!id) {
      return std::optional<PropertyValue>(
          MakeComponentResourceReference(std::move(ref_urn), std::move(package_version)));
    }
    return std::optional<PropertyValue>(
        MakeCustomResourceReference(std::move(ref_urn), *id, std::move(package_version)));
  }
  if (!id) return std::optional<PropertyValue>(*urn);
  // Going through the string sentinel gives the same result as an unknown string on the wire,
  // including the error under RejectUnknowns. For example, an "id" of length 0 becomes a computed
  // string with KeepUnknowns and stays an empty string without it.
  if (id->empty() && opts.KeepUnknowns) return unmarshalString(key, UnknownStringValue, opts);
  return std::optional<PropertyValue>(NewStringProperty(std::move(*id)));
}

// Whether the output is known follows from the presence of "value" alone; no member says so
// outright. A missing "secret" means false.
UnmarshalResult unmarshalOutputValue(const PropertyKey& key, const PropertyMap& object,
                                     const MarshalOptions& opts) {
  bool secret = false;
  if (const PropertyValue* v = Member(object, "secret")) {
    if (!v->IsBool()) return Errorf("malformed output value for %q: secret not a bool", key);
    secret = v->BoolValue();
  }
  const PropertyValue* value = Member(object, "value");

  if (opts.KeepOutputValues) {
    Output output{.Known = value != nullptr, .Secret = secret};
    if (value != nullptr) output.Element = *value;
    // Dependencies are read and checked only for a kept output value; the downgraded form has no
    // place for them.
    if (const PropertyValue* v = Member(object, "dependencies")) {
      if (!v->IsArray()) {
        return Errorf("malformed output value for %q: dependencies not an array", key);
      }
      output.Dependencies.reserve(v->ArrayValue().size());
      for (const PropertyValue& dependency : v->ArrayValue()) {
        if (!dependency.IsString()) {
          return Errorf("malformed output value for %q: element in dependencies not a string", key);
        }
        output.Dependencies.emplace_back(dependency.StringValue());
      }
    }
    return std::optional<PropertyValue>(NewOutputProperty(std::move(output)));
  }

  // Downgrade: an unknown when not known, a secret when secret.
  UnmarshalResult result = value != nullptr ? UnmarshalResult(std::optional<PropertyValue>(*value))
                                            : unmarshalString(key, UnknownStringValue, opts);
  if (!result.ok()) return result;
  // An unknown that was dropped stays dropped instead of becoming a secret around nothing. For
  // example, a secret output without "value" gives a secret computed string with KeepUnknowns and
  // KeepSecrets, nothing when neither unknown option is set, and an error with RejectUnknowns.
  if (secret && *result) {
    return std::optional<PropertyValue>(
        internal::unmarshalSecretPropertyValue(**std::move(result), opts));
  }
  return result;
}

UnmarshalResult unmarshalStruct(const PropertyKey& key, const Struct& s, const MarshalOptions& opts,
                                int depth, bool beneath_secret) {
  // Once set, the flag stays set for all levels below, so an ordinary object inside a secret is
  // masked as well.
  beneath_secret = beneath_secret || IsSecretObject(s);
  Result<PropertyMap> object = unmarshalProperties(&s, opts, depth, beneath_secret);
  if (!object.ok()) return object.error();

  const PropertyValue* sig = Member(*object, SignatureKey);
  // Without a signature this is an ordinary object, and the decoded map is moved into the result.
  if (sig == nullptr) return std::optional<PropertyValue>(PropertyValue(*std::move(object)));
  const std::string_view signature = sig->IsString() ? sig->StringValue() : std::string_view();
  if (sig->IsString()) {
    if (signature == AssetSignature) return unmarshalAsset(key, *object, opts);
    if (signature == ArchiveSignature) return unmarshalArchive(key, *object, opts);
    if (signature == SecretSignature) {
      const PropertyValue* value = Member(*object, "value");
      if (value == nullptr) return Errorf("malformed RPC secret: missing value for %q", key);
      return std::optional<PropertyValue>(internal::unmarshalSecretPropertyValue(*value, opts));
    }
    if (signature == ResourceReferenceSignature) {
      return unmarshalResourceReference(key, *object, opts);
    }
    if (signature == OutputValueSignature) return unmarshalOutputValue(key, *object, opts);
  }
  // A signature member that is not a string, or that matches none of the five, is an error; such
  // an object is not passed on as plain data.
  return Errorf("unrecognized signature '%v' in property map for %q",
                SignatureText(*sig, beneath_secret), key);
}

// The name of a Value's kind in the message for kinds this decoder does not know.
std::string KindName(Value::KindCase kind) {
  if (kind == Value::KIND_NOT_SET) return "<nil>";
  return Sprintf("%d", static_cast<int>(kind));
}

UnmarshalResult unmarshalPropertyValue(const PropertyKey& key, const Value* v,
                                       const MarshalOptions& opts, int depth, bool beneath_secret) {
  // A null pointer is an error, whereas a wire null is a value.
  if (v == nullptr) return NewError("a value is required");
  switch (v->kind_case()) {
    case Value::kNullValue:
      return std::optional<PropertyValue>(PropertyValue());
    case Value::kBoolValue:
      return std::optional<PropertyValue>(NewBoolProperty(v->bool_value()));
    case Value::kNumberValue:
      return std::optional<PropertyValue>(NewNumberProperty(v->number_value()));
    case Value::kStringValue:
      return unmarshalString(key, v->string_value(), opts);
    case Value::kListValue: {
      // The depth counts the containers already open, so another may open only while it is below
      // the limit. Testing before the recursion keeps the stack bounded for deeply nested input.
      if (depth >= kMaxNestingDepth) {
        return Errorf("property value for %q nests more than %d levels deep", key,
                      kMaxNestingDepth);
      }
      const auto& values = v->list_value().values();
      PropertyValue::Array array;
      array.reserve(values.size());
      for (const Value& element : values) {
        // Elements share the member's key, so errors name the member and not the index.
        UnmarshalResult e = unmarshalPropertyValue(key, &element, opts, depth + 1, beneath_secret);
        if (!e.ok()) return e;
        // A dropped element leaves null at its place: the array keeps the list's length.
        array.push_back(*e ? **std::move(e) : PropertyValue());
      }
      return std::optional<PropertyValue>(NewArrayProperty(std::move(array)));
    }
    case Value::kStructValue:
      if (depth >= kMaxNestingDepth) {
        return Errorf("property value for %q nests more than %d levels deep", key,
                      kMaxNestingDepth);
      }
      return unmarshalStruct(key, v->struct_value(), opts, depth + 1, beneath_secret);
    default:
      return Errorf("Unrecognized structpb value kind in RPC[%s] for %q: %v", opts.Label, key,
                    KindName(v->kind_case()));
  }
}

// Whether the wire value `v` decodes to exactly what it holds: null, a bool, a number, or a
// string that stands for no unknown. Such a member needs no decoding walk.
bool isPlainWire(const Value& v) {
  switch (v.kind_case()) {
    case Value::kNullValue:
    case Value::kBoolValue:
    case Value::kNumberValue:
      return true;
    case Value::kStringValue: {
      // Every sentinel has the length of UnknownStringValue.
      static_assert(UnknownBoolValue.size() == UnknownStringValue.size() &&
                        UnknownNumberValue.size() == UnknownStringValue.size() &&
                        UnknownArrayValue.size() == UnknownStringValue.size() &&
                        UnknownAssetValue.size() == UnknownStringValue.size() &&
                        UnknownArchiveValue.size() == UnknownStringValue.size() &&
                        UnknownObjectValue.size() == UnknownStringValue.size(),
                    "a string of another length is no sentinel");
      const std::string& s = v.string_value();
      // For a five-letter string this is the only comparison; strings of sentinel length go on to
      // the seven below.
      if (s.size() != UnknownStringValue.size()) return true;
      // The list must match unmarshalUnknownPropertyValue: a sentinel left out here would pass as
      // a plain string and get past RejectUnknowns.
      return s != UnknownBoolValue && s != UnknownNumberValue && s != UnknownStringValue &&
             s != UnknownArrayValue && s != UnknownAssetValue && s != UnknownArchiveValue &&
             s != UnknownObjectValue;
    }
    default:
      return false;
  }
}

// The members of `props` in ascending key order, decoded and logged, without those the options
// leave out: `emit(key, wire, decoded)` gets each, `decoded` null for a plain member (isPlainWire),
// which is its wire value. The first error ends the walk.
template <class Emit>
Error walkProperties(const Struct* props, const MarshalOptions& opts, int depth,
                     bool beneath_secret, Emit&& emit) {
  if (props == nullptr) return Error();

  // The members in key order; a struct has a handful, whose list lives on the stack.
  using Field = const google::protobuf::Map<std::string, Value>::value_type*;
  // With 16 members the array is enough and the vector stays empty; with 17 the vector is sized
  // once and used instead.
  constexpr size_t kInlineFields = 16;
  const size_t count = props->fields().size();
  Field inline_fields[kInlineFields];
  std::vector<Field> many_fields;
  if (count > kInlineFields) many_fields.resize(count);
  Field* const fields = count > kInlineFields ? many_fields.data() : inline_fields;
  size_t filled = 0;
  for (const auto& field : props->fields()) fields[filled++] = &field;
  // A protobuf map has no fixed iteration order. Sorting makes the order of the log lines, and
  // which error comes first, the same on each run.
  std::sort(fields, fields + count, [](Field a, Field b) { return a->first < b->first; });

  for (size_t i = 0; i < count; ++i) {
    const Field field = fields[i];
    const std::string& key = field->first;
    const Value& wire = field->second;
    // A secret decoded without KeepSecrets is a plain value by now: its log line is masked by
    // what it was on the wire.
    const bool secret =
        beneath_secret || (wire.has_struct_value() && IsSecretObject(wire.struct_value()));
    // Made anew for each member, so the pointer handed to `emit` is good only for that call.
    std::optional<PropertyValue> decoded;
    if (!isPlainWire(wire)) {
      UnmarshalResult v = unmarshalPropertyValue(key, &wire, opts, depth, secret);
      if (!v.ok()) return v.error();
      // A dropped member gets no log line of its own and does not reach `emit`.
      if (!*v) continue;
      decoded = **std::move(v);
    }
    if (auto log = logging::V(9)) {
      log.Infof("Unmarshaling property for RPC[%s]: %s=%v", opts.Label, key,
                internal::LogText(decoded ? *decoded : PlainPropertyValue(wire), secret));
    }
    const bool null = decoded ? decoded->IsNull() : wire.kind_case() == Value::kNullValue;
    if (opts.SkipNulls && null) {
      logging::V(9).Infof("Skipping unmarshaling for RPC[%s]: %s is null", opts.Label, key);
      continue;
    }
    // Tested only now, so an internal member is still decoded and logged first, and an error
    // inside it ends the walk.
    if (opts.SkipInternalKeys && IsInternalPropertyKey(key)) {
      logging::V(9).Infof("Skipping unmarshaling for RPC[%s]: %s is internal", opts.Label, key);
      continue;
    }
    // The callback may move from the decoded value, which is not used again.
    if (Error err = emit(key, wire, decoded ? &*decoded : nullptr)) return err;
  }
  return Error();
}

Result<PropertyMap> unmarshalProperties(const Struct* props, const MarshalOptions& opts, int depth,
                                        bool beneath_secret) {
  PropertyMap result;
  if (props != nullptr) result.reserve(props->fields().size());
  Error err =
      walkProperties(props, opts, depth, beneath_secret,
                     [&](const std::string& key, const Value& wire, PropertyValue* v) {
                       // Skipped members do not get this far, so the map holds only what the
                       // options let through.
                       result.emplace(key, v != nullptr ? std::move(*v) : PlainPropertyValue(wire));
                       return Error();
                     });
  if (err) return err;
  return result;
}

}  // namespace

// The outer struct counts as the first level of nesting, and a null `props` gives an empty map.
Result<PropertyMap> UnmarshalProperties(const Struct* props, const MarshalOptions& opts) {
  return unmarshalProperties(props, opts, /*depth=*/1, /*beneath_secret=*/false);
}

// Hands the members to `visit` one at a time instead of building a map. An error from `visit` ends
// the walk and is returned, but members visited before it stay visited, so the caller has to deal
// with partial work. The decoded pointer is null for a plain member and otherwise points to a
// value that dies after the call.
Error UnmarshalMembersWith(const Struct* props, const MarshalOptions& opts,
                           Error (*visit)(void* arg, const UnmarshalledMember& member), void* arg) {
  return walkProperties(props, opts, /*depth=*/1, /*beneath_secret=*/false,
                        [&](const std::string& key, const Value& wire, PropertyValue* v) {
                          return visit(arg, UnmarshalledMember{key, wire, v});
                        });
}

// Expects a plain value as isPlainWire defines it: a list or struct comes out as null here, and a
// sentinel would come out as an ordinary string, since no option is looked at.
PropertyValue PlainPropertyValue(const Value& wire) {
  switch (wire.kind_case()) {
    case Value::kBoolValue:
      return NewBoolProperty(wire.bool_value());
    case Value::kNumberValue:
      return NewNumberProperty(wire.number_value());
    case Value::kStringValue:
      return NewStringProperty(wire.string_value());
    default:
      return PropertyValue();
  }
}

// Starts at depth 0 because the value may be a scalar. If it is a struct, its members are walked
// at depth 1, as in UnmarshalProperties, so both entry points allow the same nesting.
Result<std::optional<PropertyValue>> UnmarshalPropertyValue(const PropertyKey& key, const Value* v,
                                                            const MarshalOptions& opts) {
  return unmarshalPropertyValue(key, v, opts, /*depth=*/0, /*beneath_secret=*/false);
}

}  // namespace kestro::resource::plugin
