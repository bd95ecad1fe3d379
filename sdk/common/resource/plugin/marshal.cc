/*
 * Turns property maps and single property values into protobuf messages, with options deciding
 * what is kept, downgraded, dropped or refused. marshalProperties walks a map and hands each entry
 * to marshalPropertyValue, which picks the wire form by kind and returns to marshalProperties for
 * whatever is written as an object, including kept secrets, output objects and serialised assets.
 * A successful result may still hold no value, which tells the caller to leave the property out.
 * Once the walk enters a secret, `beneath_secret` stays true for everything below it. `Value` here
 * is the protobuf message, not the plain host value.
 */
#include "common/resource/plugin/marshal.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/resource/asset_serialize.h"
#include "common/resource/new_property.h"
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

// The sentinel of an unknown whose element is `elem`, by the element's kind; null for a null
// element. REQUIRES: `elem` is not a secret or a resource reference.
Value marshalUnknownProperty(const PropertyValue& elem, const MarshalOptions& opts) {
  if (elem.IsBool()) return MarshalString(UnknownBoolValue);
  if (elem.IsNumber()) return MarshalString(UnknownNumberValue);
  if (elem.IsString()) return MarshalString(UnknownStringValue);
  if (elem.IsArray()) return MarshalString(UnknownArrayValue);
  if (elem.IsAsset()) return MarshalString(UnknownAssetValue);
  if (elem.IsArchive()) return MarshalString(UnknownArchiveValue);
  if (elem.IsObject()) return MarshalString(UnknownObjectValue);
  // Nested unknowns are unwrapped until a concrete kind appears: a computed whose element is an
  // output of a number gives UnknownNumberValue.
  if (elem.IsComputed()) return marshalUnknownProperty(elem.Input().Element, opts);
  if (elem.IsOutput()) return marshalUnknownProperty(elem.OutputValue().Element, opts);
  if (elem.IsNull()) return MarshalNull();
  contract::Failf("Unexpected output/computed property element in RPC[%s]: %v", opts.Label,
                  elem.String());
}

}  // namespace internal

namespace {

using MarshalResult = Result<std::optional<Value>>;

// The walkers below carry `beneath_secret`: below a secret the log lines hide every value.
Result<Struct> marshalProperties(const PropertyMap& props, const MarshalOptions& opts,
                                 bool beneath_secret);
// Declared ahead because arrays, objects and resource references call back into it.
MarshalResult marshalPropertyValue(const PropertyKey& key, const PropertyValue& v,
                                   const MarshalOptions& opts, bool beneath_secret);

// On success the optional is always filled, even for an empty map. marshalAsset and marshalArchive
// depend on this when they dereference the result twice.
MarshalResult marshalObject(const PropertyMap& object, const MarshalOptions& opts,
                            bool beneath_secret) {
  Result<Struct> s = marshalProperties(object, opts, beneath_secret);
  if (!s.ok()) return s.error();
  return std::optional<Value>(MarshalStruct(*std::move(s)));
}

// Marshals a plain map built by this encoding (signature objects, serialised assets).
MarshalResult marshalPlainObject(const std::map<std::string, Any>& plain,
                                 const MarshalOptions& opts, bool beneath_secret) {
  // Going through a PropertyMap puts these entries under the same options as ordinary properties,
  // such as SkipNulls. The map must hold convertible plain values only, or the conversion is a
  // contract failure.
  return marshalObject(NewPropertyMapFromMap(plain), opts, beneath_secret);
}

Result<Value> marshalAsset(const std::shared_ptr<Asset>& asset, const MarshalOptions& opts,
                           bool beneath_secret) {
  contract::Requiref(asset != nullptr, "asset", "must not be null");
  std::shared_ptr<Asset> written = asset;
  // Eliding takes precedence over hashing: a new asset carrying just the existing hash is written,
  // the caller's asset is untouched, and an empty hash is not computed first.
  if (opts.ElideAssetContents) {
    written = std::make_shared<Asset>(Asset{.Hash = asset->Hash});
  } else if (asset->Hash.empty() && opts.ComputeAssetHashes) {
    // `written` points to this same object, so whatever EnsureHash stores is seen by Serialize
    // below, and also by every other holder of the pointer.
    if (Error err = asset->EnsureHash()) return Errorf("failed to compute asset hash: %w", err);
  }
  MarshalResult v = marshalPlainObject(Serialize(*written), opts, beneath_secret);
  if (!v.ok()) return v.error();
  return **std::move(v);
}

Result<Value> marshalArchive(const std::shared_ptr<Archive>& archive, const MarshalOptions& opts,
                             bool beneath_secret) {
  contract::Requiref(archive != nullptr, "archive", "must not be null");
  std::shared_ptr<Archive> written = archive;
  if (opts.ElideAssetContents) {
    // As for assets, only the hash goes out and the caller's archive is left as it was.
    written = std::make_shared<Archive>(Archive{.Hash = archive->Hash});
  } else if (archive->Hash.empty() && opts.ComputeAssetHashes) {
    if (Error err = archive->EnsureHash()) {
      return Errorf("failed to compute archive hash: %w", err);
    }
  }
  MarshalResult v = marshalPlainObject(Serialize(*written), opts, beneath_secret);
  if (!v.ok()) return v.error();
  return **std::move(v);
}

// Elements are marshalled under the array's own key, so an error names the property and not the
// index.
MarshalResult marshalArray(const PropertyKey& key, const PropertyValue::Array& array,
                           const MarshalOptions& opts, bool beneath_secret) {
  Value v;
  // Selects the list kind at once, so an empty array is still written as a list.
  google::protobuf::ListValue* list = v.mutable_list_value();
  list->mutable_values()->Reserve(static_cast<int>(array.size()));
  for (const PropertyValue& element : array) {
    MarshalResult e = marshalPropertyValue(key, element, opts, beneath_secret);
    if (!e.ok()) return e.error();
    // An element without a wire value is dropped and later ones move up: [1, unknown, 3] becomes
    // [1, 3] when unknowns are neither kept nor rejected. Null elements stay, as SkipNulls applies
    // to map entries only.
    if (*e) *list->add_values() = std::move(**e);
  }
  return std::optional<Value>(std::move(v));
}

// An output value as its signature object.
MarshalResult marshalOutputObject(const Output& output, const MarshalOptions& opts,
                                  bool beneath_secret) {
  PropertyMap object{
      {PropertyKey(SignatureKey), NewStringProperty(std::string(OutputValueSignature))}};
  // Optional parts are added only when they carry something: an unknown, secret output without
  // dependencies is written as the signature and `secret` alone. The secret flag is written
  // whatever KeepSecrets says.
  if (output.Known) object.emplace("value", output.Element);
  if (output.Secret) object.emplace("secret", NewBoolProperty(true));
  if (!output.Dependencies.empty()) {
    PropertyValue::Array dependencies;
    dependencies.reserve(output.Dependencies.size());
    for (const URN& urn : output.Dependencies) {
      dependencies.push_back(NewStringProperty(std::string(urn.String())));
    }
    object.emplace("dependencies", NewArrayProperty(std::move(dependencies)));
  }
  // The element sits inside this object as `value`, so a secret output must hide the log lines of
  // its own members.
  return marshalObject(object, opts, beneath_secret || output.Secret);
}

MarshalResult marshalResourceReference(const PropertyKey& key, const ResourceReference& ref,
                                       const MarshalOptions& opts, bool beneath_secret) {
  if (opts.KeepResources) {
    PropertyMap object{
        {PropertyKey(SignatureKey), NewStringProperty(std::string(ResourceReferenceSignature))},
        {"urn", NewStringProperty(std::string(ref.URN.String()))}};
    if (auto [id, has_id] = ref.IDString(); has_id) {
      object.emplace("id", NewStringProperty(std::move(id)));
    }
    if (!ref.PackageVersion.empty()) {
      object.emplace("packageVersion", NewStringProperty(ref.PackageVersion));
    }
    return marshalObject(object, opts, beneath_secret);
  }
  // Without KeepResources a reference shrinks to its ID, which takes the normal path so that an
  // unknown ID follows the unknown options. The URN stands in when the ID is null.
  if (!ref.ID.IsNull()) return marshalPropertyValue(key, ref.ID, opts, beneath_secret);
  logging::V(5).Infof("marshalling resource value as raw URN or ID as opts.KeepResources is false");
  return std::optional<Value>(MarshalString(ref.URN.String()));
}

MarshalResult marshalPropertyValue(const PropertyKey& key, const PropertyValue& v,
                                   const MarshalOptions& opts, bool beneath_secret) {
  if (v.IsNull()) return std::optional<Value>(MarshalNull());
  if (v.IsBool()) {
    Value w;
    w.set_bool_value(v.BoolValue());
    return std::optional<Value>(std::move(w));
  }
  if (v.IsNumber()) {
    Value w;
    w.set_number_value(v.NumberValue());
    return std::optional<Value>(std::move(w));
  }
  if (v.IsString()) return std::optional<Value>(MarshalString(v.StringValue()));
  if (v.IsArray()) return marshalArray(key, v.ArrayValue(), opts, beneath_secret);
  if (v.IsAsset()) {
    // Refused before the contents are touched, so no hash is computed for a rejected asset.
    if (opts.RejectAssets) return Errorf("unexpected Asset property value for %q", key);
    Result<Value> asset = marshalAsset(v.AssetValue(), opts, beneath_secret);
    if (!asset.ok()) return asset.error();
    return std::optional<Value>(*std::move(asset));
  }
  if (v.IsArchive()) {
    if (opts.RejectAssets) return Errorf("unexpected Asset Archive property value for %q", key);
    Result<Value> archive = marshalArchive(v.ArchiveValue(), opts, beneath_secret);
    if (!archive.ok()) return archive.error();
    return std::optional<Value>(*std::move(archive));
  }
  if (v.IsObject()) return marshalObject(v.ObjectValue(), opts, beneath_secret);
  if (v.IsComputed()) {
    // Rejecting wins when both RejectUnknowns and KeepUnknowns are set. With neither, the empty
    // optional below drops the property without an error.
    if (opts.RejectUnknowns) return Errorf("unexpected unknown property value for %q", key);
    if (opts.KeepUnknowns) {
      return std::optional<Value>(internal::marshalUnknownProperty(v.Input().Element, opts));
    }
    return std::optional<Value>();
  }
  if (v.IsOutput()) {
    const Output& output = v.OutputValue();
    if (opts.KeepOutputValues) return marshalOutputObject(output, opts, beneath_secret);
    // Downgrade: the element, or an unknown string when not known, kept secret when secret.
    PropertyValue downgraded = output.Known ? output.Element : MakeComputed(NewStringProperty(""));
    if (output.Secret) downgraded = MakeSecret(std::move(downgraded));
    // Marshalling the downgraded value from the top lets the unknown and secret options apply to
    // it. An unknown output becomes an unknown string whatever its element was, and its
    // dependencies are not written.
    return marshalPropertyValue(key, downgraded, opts, beneath_secret);
  }
  if (v.IsSecret()) {
    const PropertyValue& element = v.SecretValue()->Element;
    if (!opts.KeepSecrets) {
      logging::V(5).Infof("marshalling secret value as raw value as opts.KeepSecrets is false");
      // The element goes on the wire in its plain form; `beneath_secret` affects only what is
      // logged.
      return marshalPropertyValue(key, element, opts, /*beneath_secret=*/true);
    }
    PropertyMap object{{PropertyKey(SignatureKey), NewStringProperty(std::string(SecretSignature))},
                       {"value", element}};
    return marshalObject(object, opts, /*beneath_secret=*/true);
  }
  if (v.IsResourceReference()) {
    return marshalResourceReference(key, v.ResourceReferenceValue(), opts, beneath_secret);
  }
  contract::Failf("Unrecognized property value in RPC[%s] for %q: %v (type=%v)", opts.Label, key,
                  "<unknown>", v.V().index());
}

Result<Struct> marshalProperties(const PropertyMap& props, const MarshalOptions& opts,
                                 bool beneath_secret) {
  // Sorting the entries in place of StableKeys spares a lookup per key.
  std::vector<const PropertyMap::value_type*> entries;
  // Sorting makes the log order repeatable and decides which error is returned, since the walk
  // stops at the first failure. The pointers stay valid because `props` is not modified here.
  entries.reserve(props.size());
  for (const auto& entry : props) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });

  Struct result;
  auto& fields = *result.mutable_fields();
  for (const auto* entry : entries) {
    const auto& [key, v] = *entry;
    // The text is built only when this log level is on, which spares formatting large values
    // otherwise.
    if (auto log = logging::V(9)) {
      log.Infof("Marshaling property for RPC[%s]: %s=%v", opts.Label, key,
                internal::LogText(v, beneath_secret));
    }
    if (opts.SkipNulls && v.IsNull()) {
      logging::V(9).Infof("Skipping null property for RPC[%s]: %s (as requested)", opts.Label, key);
      continue;
    }
    // Nested objects come back through this function, so internal keys are left out at every depth
    // and not just at the top.
    if (opts.SkipInternalKeys && IsInternalPropertyKey(key)) {
      logging::V(9).Infof("Skipping internal property for RPC[%s]: %s (as requested)", opts.Label,
                          key);
      continue;
    }
    MarshalResult w = marshalPropertyValue(key, v, opts, beneath_secret);
    if (!w.ok()) return w.error();
    // The key is set only when there is a value: {a: unknown, b: 1} gives just b when unknowns are
    // neither kept nor rejected.
    if (*w) fields[key] = std::move(**w);
  }
  return result;
}

}  // namespace

Result<Struct> MarshalProperties(const PropertyMap& props, const MarshalOptions& opts) {
  return marshalProperties(props, opts, /*beneath_secret=*/false);
}

Result<std::optional<Value>> MarshalPropertyValue(const PropertyKey& key, const PropertyValue& v,
                                                  const MarshalOptions& opts) {
  return marshalPropertyValue(key, v, opts, /*beneath_secret=*/false);
}

// RejectAssets is not consulted on this path; marshalPropertyValue checks it before it calls
// marshalAsset.
Result<Value> MarshalAsset(const std::shared_ptr<Asset>& asset, const MarshalOptions& opts) {
  return marshalAsset(asset, opts, /*beneath_secret=*/false);
}

Result<Value> MarshalArchive(const std::shared_ptr<Archive>& archive, const MarshalOptions& opts) {
  return marshalArchive(archive, opts, /*beneath_secret=*/false);
}

Value MarshalNull() {
  Value v;
  // The null must be set explicitly, because a default protobuf Value has no kind chosen at all,
  // which differs from null.
  v.set_null_value(google::protobuf::NULL_VALUE);
  return v;
}

Value MarshalString(std::string_view s) {
  Value v;
  v.set_string_value(std::string(s));
  return v;
}

// Takes the struct by value so that a caller who moves it in avoids copying the whole tree.
Value MarshalStruct(Struct s) {
  Value v;
  *v.mutable_struct_value() = std::move(s);
  return v;
}

}  // namespace kestro::resource::plugin
