// Property bags as the engine holds them: JSON in the wire form of the protocol.
//
// The engine keeps every input and output as the JSON image of the `google.protobuf.Struct` the
// program sent: scalars, arrays and objects as they are, unknowns as their sentinel strings, and
// secrets, resource references and output values as objects marked by the signature key. This
// header converts between that JSON and the protocol's `Struct`, and offers the small queries the
// engine and the providers need on it.
#ifndef KESTRO_ENGINE_PROVIDERS_PROPERTIES_H_
#define KESTRO_ENGINE_PROVIDERS_PROPERTIES_H_

#include <google/protobuf/struct.pb.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kestro_engine_providers_export.h"

namespace kestro::engine {

using json = nlohmann::json;

// The JSON image of a Struct or Value.
KESTRO_ENGINE_PROVIDERS_EXPORT json StructToJson(const google::protobuf::Struct& s);
KESTRO_ENGINE_PROVIDERS_EXPORT json ValueToJson(const google::protobuf::Value& v);
// The Struct of a JSON object (anything else gives an empty Struct) and the Value of any JSON.
KESTRO_ENGINE_PROVIDERS_EXPORT void JsonToStruct(const json& j, google::protobuf::Struct* out);
KESTRO_ENGINE_PROVIDERS_EXPORT void JsonToValue(const json& j, google::protobuf::Value* out);

// The generic unknown ("04da6b54-...") and whether `v` is any of the seven unknown sentinels.
KESTRO_ENGINE_PROVIDERS_EXPORT std::string_view UnknownValue();
KESTRO_ENGINE_PROVIDERS_EXPORT bool IsUnknown(const json& v);
// Whether `v` holds an unknown anywhere.
KESTRO_ENGINE_PROVIDERS_EXPORT bool ContainsUnknowns(const json& v);

// Secrets: {sig: secret, "value": v}.
KESTRO_ENGINE_PROVIDERS_EXPORT json MakeSecret(json value);
KESTRO_ENGINE_PROVIDERS_EXPORT bool IsSecret(const json& v);
// Whether `v` holds a secret anywhere.
KESTRO_ENGINE_PROVIDERS_EXPORT bool ContainsSecrets(const json& v);
// `v` with every secret replaced by its value.
KESTRO_ENGINE_PROVIDERS_EXPORT json RevealSecrets(const json& v);
// `v` with every secret replaced by the string "[secret]".
KESTRO_ENGINE_PROVIDERS_EXPORT json MaskSecrets(const json& v);

// Resource references: {sig: reference, "urn": urn, "id": id}.
KESTRO_ENGINE_PROVIDERS_EXPORT json MakeResourceReference(std::string_view urn,
                                                          std::string_view id);
// The URN of a reference, or of a plain URN string; empty for anything else.
KESTRO_ENGINE_PROVIDERS_EXPORT std::string ReferenceUrn(const json& v);

// `v` with every output value replaced by what it stands for: its value (or the unknown when it
// has none), wrapped as a secret when it is secret. Programs send output values only to
// components their provider constructs; everything else in the engine sees plain values.
KESTRO_ENGINE_PROVIDERS_EXPORT json LowerOutputValues(const json& v);

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_PROVIDERS_PROPERTIES_H_
