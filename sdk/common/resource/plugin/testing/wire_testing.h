// Test helpers of the wire encoding: wire values written as JSON with named placeholders for the
// signatures and sentinels, and a full structural text of property values (secrets included) to
// compare them by.
#ifndef KESTRO_COMMON_RESOURCE_PLUGIN_TESTING_WIRE_TESTING_H_
#define KESTRO_COMMON_RESOURCE_PLUGIN_TESTING_WIRE_TESTING_H_

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/resource/plugin/marshal_options.h"
#include "common/resource/plugin/signatures.h"
#include "common/resource/property_map.h"
#include "common/resource/property_value.h"
#include "common/util/sprintf.h"

namespace kestro::resource::plugin::testing {

// SHA-256 of "hello".
inline constexpr char kHelloHash[] =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// What a case expects in place of a wire or property value when the value is dropped.
inline constexpr char kDropped[] = "<dropped>";

// Options by the letters of their flags: K KeepUnknowns, R RejectUnknowns, S KeepSecrets,
// F KeepResources, O KeepOutputValues, N SkipNulls, I SkipInternalKeys, E ElideAssetContents,
// H ComputeAssetHashes, A RejectAssets.
inline MarshalOptions Opts(std::string_view flags) {
  MarshalOptions o;
  for (char c : flags) {
    switch (c) {
      case 'K':
        o.KeepUnknowns = true;
        break;
      case 'R':
        o.RejectUnknowns = true;
        break;
      case 'S':
        o.KeepSecrets = true;
        break;
      case 'F':
        o.KeepResources = true;
        break;
      case 'O':
        o.KeepOutputValues = true;
        break;
      case 'N':
        o.SkipNulls = true;
        break;
      case 'I':
        o.SkipInternalKeys = true;
        break;
      case 'E':
        o.ElideAssetContents = true;
        break;
      case 'H':
        o.ComputeAssetHashes = true;
        break;
      case 'A':
        o.RejectAssets = true;
        break;
      default:
        ADD_FAILURE() << "unknown flag " << c;
    }
  }
  return o;
}

// `text` with each placeholder replaced by its string: $SIG (SignatureKey); $ASSET, $ARCHIVE,
// $SECRET, $REF, $OUTPUT (the signatures); $UBOOL, $UNUM, $USTR, $UARR, $UASSET, $UARCH, $UOBJ
// (the sentinels).
inline std::string Expand(std::string text) {
  const std::pair<std::string_view, std::string_view> placeholders[] = {
      {"$SIG", SignatureKey},
      {"$ASSET", AssetSignature},
      {"$ARCHIVE", ArchiveSignature},
      {"$SECRET", SecretSignature},
      {"$REF", ResourceReferenceSignature},
      {"$OUTPUT", OutputValueSignature},
      {"$UBOOL", UnknownBoolValue},
      {"$UNUM", UnknownNumberValue},
      {"$USTR", UnknownStringValue},
      {"$UARR", UnknownArrayValue},
      {"$UASSET", UnknownAssetValue},
      {"$UARCH", UnknownArchiveValue},
      {"$UOBJ", UnknownObjectValue},
  };
  for (const auto& [name, value] : placeholders) {
    // No name is a prefix of another, so the order of replacement does not matter.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return text;
}

// The wire value that the JSON `json` (placeholders expanded) describes. An unparsable text gives
// a value holding the string "<bad JSON>", so the comparison fails visibly.
inline google::protobuf::Value WireValue(std::string json) {
  google::protobuf::Value v;
  if (!google::protobuf::util::JsonStringToMessage(Expand(std::move(json)), &v).ok()) {
    v.set_string_value("<bad JSON>");
  }
  return v;
}

inline google::protobuf::Struct WireStruct(std::string json) {
  google::protobuf::Value v = WireValue(std::move(json));
  return v.has_struct_value() ? v.struct_value() : google::protobuf::Struct();
}

inline std::string Json(const google::protobuf::Message& m) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(m, &out);
  return out;
}

inline bool SameWire(const google::protobuf::Message& a, const google::protobuf::Message& b) {
  return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

// A structural text of `v` that tells every kind and field apart, secrets included.
inline std::string Describe(const PropertyValue& v);

inline std::string Describe(const PropertyMap& m) {
  std::string out = "{";
  for (const PropertyKey& key : m.StableKeys()) {
    if (out.size() > 1) out += ",";
    out += key + ":" + Describe(m.at(key));
  }
  return out + "}";
}

inline std::string Describe(const PropertyValue& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return v.BoolValue() ? "true" : "false";
  if (v.IsNumber()) return Sprintf("%v", v.NumberValue());
  if (v.IsString()) return Sprintf("%q", v.StringValue());
  if (v.IsArray()) {
    std::string out = "[";
    for (const PropertyValue& e : v.ArrayValue()) {
      if (out.size() > 1) out += ",";
      out += Describe(e);
    }
    return out + "]";
  }
  if (v.IsObject()) return Describe(v.ObjectValue());
  if (v.IsAsset()) {
    const Asset& a = *v.AssetValue();
    return Sprintf("asset(hash=%q,text=%q,path=%q,uri=%q)", a.Hash, a.Text, a.Path, a.URI);
  }
  if (v.IsArchive()) {
    const Archive& a = *v.ArchiveValue();
    std::string members = "none";
    if (a.Assets) {
      members = "{";
      for (const auto& [name, member] : *a.Assets) {
        if (members.size() > 1) members += ",";
        members += name + ":";
        if (const auto* asset = std::get_if<std::shared_ptr<Asset>>(&member)) {
          members += Describe(PropertyValue(*asset));
        } else {
          members += Describe(PropertyValue(std::get<std::shared_ptr<Archive>>(member)));
        }
      }
      members += "}";
    }
    return Sprintf("archive(hash=%q,path=%q,uri=%q,assets=%v)", a.Hash, a.Path, a.URI, members);
  }
  if (v.IsComputed()) return "computed(" + Describe(v.Input().Element) + ")";
  if (v.IsOutput()) {
    const Output& o = v.OutputValue();
    std::string deps;
    for (const URN& urn : o.Dependencies) deps += (deps.empty() ? "" : ",") + urn.String();
    return Sprintf("output(known=%v,secret=%v,deps=[%v],%v)", o.Known, o.Secret, deps,
                   Describe(o.Element));
  }
  if (v.IsSecret()) return "secret(" + Describe(v.SecretValue()->Element) + ")";
  const ResourceReference& r = v.ResourceReferenceValue();
  return Sprintf("ref(%v,id=%v,version=%q)", r.URN.String(), Describe(r.ID), r.PackageVersion);
}

}  // namespace kestro::resource::plugin::testing

#endif  // KESTRO_COMMON_RESOURCE_PLUGIN_TESTING_WIRE_TESTING_H_
