/*
 * Converts property bags between protobuf Structs and JSON, and walks them to find or replace
 * marked values. Marked values are recognised by content alone: an unknown is a string equal to a
 * sentinel, and a secret, reference or output value is an object whose signature entry names its
 * kind. Two recursive helpers do the walking, one rebuilding a tree with replacements and the
 * other searching it, and the queries on whole bags differ in the small function they hand over.
 */
#include "engine/providers/properties.h"

#include <array>
#include <utility>

#include "common/resource/plugin/signatures.h"

namespace kestro::engine {

namespace plugin = resource::plugin;

namespace {

constexpr std::array<std::string_view, 7> kUnknowns = {
    plugin::UnknownBoolValue,  plugin::UnknownNumberValue, plugin::UnknownStringValue,
    plugin::UnknownArrayValue, plugin::UnknownAssetValue,  plugin::UnknownArchiveValue,
    plugin::UnknownObjectValue};

bool HasSignature(const json& v, std::string_view sig) {
  if (!v.is_object()) return false;
  auto it = v.find(plugin::SignatureKey);
  return it != v.end() && it->is_string() && it->get_ref<const std::string&>() == sig;
}

// Rebuilds `v` bottom-up, letting `leaf` replace special objects and strings first.
template <class F>
json Transform(const json& v, const F& leaf) {
  // The leaf function sees a value before its children, and what it returns is final: the result
  // is not walked again. A leaf whose replacement can hold more marked values must therefore
  // recurse itself, as RevealSecrets does.
  if (std::optional<json> replaced = leaf(v)) return *std::move(replaced);
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(Transform(e, leaf));
    return out;
  }
  if (v.is_object()) {
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = Transform(it.value(), leaf);
    return out;
  }
  return v;
}

template <class P>
bool Any(const json& v, const P& pred) {
  if (pred(v)) return true;
  if (v.is_array() || v.is_object()) {
    // Iterating an object yields its values, so keys are never tested.
    for (const json& e : v) {
      if (Any(e, pred)) return true;
    }
  }
  return false;
}

}  // namespace

json ValueToJson(const google::protobuf::Value& v) {
  switch (v.kind_case()) {
    case google::protobuf::Value::kBoolValue:
      return v.bool_value();
    case google::protobuf::Value::kNumberValue:
      return v.number_value();
    case google::protobuf::Value::kStringValue:
      return v.string_value();
    case google::protobuf::Value::kStructValue:
      return StructToJson(v.struct_value());
    case google::protobuf::Value::kListValue: {
      json out = json::array();
      for (const auto& e : v.list_value().values()) out.push_back(ValueToJson(e));
      return out;
    }
    // An explicit null and a Value with no kind set both become JSON null.
    default:
      return nullptr;
  }
}

json StructToJson(const google::protobuf::Struct& s) {
  json out = json::object();
  for (const auto& [k, v] : s.fields()) out[k] = ValueToJson(v);
  return out;
}

void JsonToValue(const json& j, google::protobuf::Value* out) {
  switch (j.type()) {
    case json::value_t::boolean:
      out->set_bool_value(j.get<bool>());
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // A protobuf number is a double, so integers come back as floating point and can lose
      // exactness beyond 2^53.
      out->set_number_value(j.get<double>());
      break;
    case json::value_t::string:
      out->set_string_value(j.get<std::string>());
      break;
    case json::value_t::object:
      JsonToStruct(j, out->mutable_struct_value());
      break;
    case json::value_t::array: {
      auto* list = out->mutable_list_value();
      for (const json& e : j) JsonToValue(e, list->add_values());
      break;
    }
    default:
      out->set_null_value(google::protobuf::NULL_VALUE);
  }
}

void JsonToStruct(const json& j, google::protobuf::Struct* out) {
  // Entries from an earlier use are dropped even when j is not an object. Clearing also means the
  // values filled below are new, so array elements are not appended to an old list.
  out->Clear();
  if (!j.is_object()) return;
  auto* fields = out->mutable_fields();
  for (auto it = j.begin(); it != j.end(); ++it) JsonToValue(it.value(), &(*fields)[it.key()]);
}

std::string_view UnknownValue() { return plugin::UnknownStringValue; }

bool IsUnknown(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  for (std::string_view u : kUnknowns) {
    if (s == u) return true;
  }
  return false;
}

bool ContainsUnknowns(const json& v) {
  return Any(v, [](const json& e) { return IsUnknown(e); });
}

json MakeSecret(json value) {
  // Wrapping again would leave a secret inside a secret, so an existing one is returned unchanged.
  if (IsSecret(value)) return value;
  return json{{std::string(plugin::SignatureKey), std::string(plugin::SecretSignature)},
              {"value", std::move(value)}};
}

bool IsSecret(const json& v) { return HasSignature(v, plugin::SecretSignature); }

bool ContainsSecrets(const json& v) {
  return Any(v, [](const json& e) { return IsSecret(e); });
}

json RevealSecrets(const json& v) {
  return Transform(v, [](const json& e) -> std::optional<json> {
    if (!IsSecret(e)) return std::nullopt;
    auto it = e.find("value");
    // A secret without a value becomes null. The recursion removes secrets nested inside the
    // value.
    return it == e.end() ? json() : RevealSecrets(*it);
  });
}

json MaskSecrets(const json& v) {
  return Transform(v, [](const json& e) -> std::optional<json> {
    if (!IsSecret(e)) return std::nullopt;
    return json("[secret]");
  });
}

json MakeResourceReference(std::string_view urn, std::string_view id) {
  return json{{std::string(plugin::SignatureKey), std::string(plugin::ResourceReferenceSignature)},
              {"urn", std::string(urn)},
              {"id", std::string(id)}};
}

std::string ReferenceUrn(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (HasSignature(v, plugin::ResourceReferenceSignature)) {
    auto it = v.find("urn");
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

json LowerOutputValues(const json& v) {
  return Transform(v, [](const json& e) -> std::optional<json> {
    if (!HasSignature(e, plugin::OutputValueSignature)) return std::nullopt;
    auto value = e.find("value");
    // An output value with no "value" entry is not known yet and becomes the unknown string; its
    // dependencies are dropped either way.
    json lowered = value == e.end() ? json(UnknownValue()) : LowerOutputValues(*value);
    auto secret = e.find("secret");
    if (secret != e.end() && secret->is_boolean() && secret->get<bool>()) {
      // Lowering runs first, so a directly nested secret is already wrapped here and MakeSecret
      // leaves it alone. An output value with value "p" and secret true ends as MakeSecret("p").
      lowered = MakeSecret(std::move(lowered));
    }
    return lowered;
  });
}

}  // namespace kestro::engine
