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

namespace kestro::engine {

using json = nlohmann::json;

// The JSON image of a Struct or Value.
json StructToJson(const google::protobuf::Struct& s);
json ValueToJson(const google::protobuf::Value& v);
// The Struct of a JSON object (anything else gives an empty Struct) and the Value of any JSON.
void JsonToStruct(const json& j, google::protobuf::Struct* out);
void JsonToValue(const json& j, google::protobuf::Value* out);

// The generic unknown ("04da6b54-...") and whether `v` is any of the seven unknown sentinels.
std::string_view UnknownValue();
bool IsUnknown(const json& v);
// Whether `v` holds an unknown anywhere.
bool ContainsUnknowns(const json& v);

// Secrets: {sig: secret, "value": v}.
json MakeSecret(json value);
bool IsSecret(const json& v);
// Whether `v` holds a secret anywhere.
bool ContainsSecrets(const json& v);
// `v` with every secret replaced by its value.
json RevealSecrets(const json& v);
// `v` with every secret replaced by the string "[secret]".
json MaskSecrets(const json& v);

// Resource references: {sig: reference, "urn": urn, "id": id}.
json MakeResourceReference(std::string_view urn, std::string_view id);
// The URN of a reference, or of a plain URN string; empty for anything else.
std::string ReferenceUrn(const json& v);

// `v` with every output value replaced by what it stands for: its value (or the unknown when it
// has none), wrapped as a secret when it is secret. Programs send output values only to
// components their provider constructs; everything else in the engine sees plain values.
json LowerOutputValues(const json& v);

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_PROVIDERS_PROPERTIES_H_
