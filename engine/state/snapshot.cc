/*
 * Converts resource records to and from the JSON text of a state file, and checks that their
 * references stay within the snapshot. Encoding seals the secrets in inputs and outputs, dumps
 * each record on its own and joins the texts; decoding parses the whole document and opens the
 * secrets if it has a crypter. Decoding looks at the shape of the data only, so a caller that
 * needs valid URNs, IDs and references has to run `CheckSnapshot` as well.
 */
#include "engine/state/snapshot.h"

#include <unordered_set>
#include <utility>

#include "common/resource/plugin/signatures.h"
#include "common/resource/urn.h"
#include "engine/providers/properties.h"

namespace kestro::engine {

namespace plugin = resource::plugin;

namespace {

// Sealing and recognising a sealed value both use this pair, so what `Seal` writes is what
// `IsSealed` finds.
const std::string kSigKey(plugin::SignatureKey);
const std::string kSecretSig(plugin::SecretSignature);

// `v` with every secret value replaced by its encrypted form.
Result<json> Seal(const json& v, const SecretsCrypter& crypter) {
  // Tested before the walk below, because a secret is itself an object and would otherwise be
  // copied member by member in the clear. The whole value is encrypted as JSON text, so it can
  // have any JSON type, and secrets nested in it are covered by the same ciphertext. A secret
  // without a value is encrypted as `null`.
  if (IsSecret(v)) {
    auto value = v.find("value");
    Result<std::string> sealed = crypter.Encrypt((value == v.end() ? json() : *value).dump());
    if (!sealed.ok()) return Errorf("encrypting a secret: %w", sealed.error());
    return json{{kSigKey, kSecretSig}, {"ciphertext", *std::move(sealed)}};
  }
  if (v.is_array() || v.is_object()) {
    json out = v.is_array() ? json::array() : json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      Result<json> e = Seal(it.value(), crypter);
      if (!e.ok()) return e.error();
      // `key()` may be called only on an object's iterator, so arrays are appended to instead.
      if (v.is_array()) {
        out.push_back(*std::move(e));
      } else {
        out[it.key()] = *std::move(e);
      }
    }
    return out;
  }
  return v;
}

// An object with the signature but no ciphertext does not count as sealed; `Open` walks it like
// any other object.
bool IsSealed(const json& v) {
  if (!v.is_object()) return false;
  auto sig = v.find(kSigKey);
  return sig != v.end() && *sig == kSecretSig && v.contains("ciphertext");
}

// `v` with every encrypted secret decrypted into a secret value.
Result<json> Open(const json& v, const SecretsCrypter& crypter) {
  if (IsSealed(v)) {
    const json& text = v["ciphertext"];
    // Checked first because `get<std::string>` throws on another type.
    if (!text.is_string()) return NewError("a secret's ciphertext is not a string");
    Result<std::string> plain = crypter.Decrypt(text.get<std::string>());
    if (!plain.ok()) return Errorf("decrypting a secret: %w", plain.error());
    // Parsing without exceptions turns bad text into a discarded value, which is reported as an
    // error.
    json value = json::parse(*plain, nullptr, false);
    if (value.is_discarded()) return NewError("a decrypted secret is not JSON");
    return MakeSecret(std::move(value));
  }
  if (v.is_array() || v.is_object()) {
    json out = v.is_array() ? json::array() : json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      Result<json> e = Open(it.value(), crypter);
      if (!e.ok()) return e.error();
      if (v.is_array()) {
        out.push_back(*std::move(e));
      } else {
        out[it.key()] = *std::move(e);
      }
    }
    return out;
  }
  return v;
}

// A missing field and one of the wrong type both read as empty. An empty type is then left for
// `CheckSnapshot` to refuse.
std::string StringField(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Only a JSON `true` counts; the string "true" reads as false.
bool BoolField(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Includes `deleted_with` too. Duplicates are kept, and the provider is cut down to its URN
// because records are looked up by URN, not by "urn::id".
std::vector<std::string> ResourceRecord::References() const {
  std::vector<std::string> refs = dependencies;
  if (!parent.empty()) refs.push_back(parent);
  if (!provider.empty()) refs.push_back(ProviderUrnOf(provider));
  if (!deleted_with.empty()) refs.push_back(deleted_with);
  return refs;
}

std::string ProviderUrnOf(const std::string& reference) {
  // The URN contains "::" itself, so the cut is at the last one:
  // "urn:kestro:dev::proj::kestro:providers:aws::aws::p1" gives the part up to "::aws". A bare URN
  // passed here would lose its name.
  size_t at = reference.rfind("::");
  return at == std::string::npos ? reference : reference.substr(0, at);
}

Result<std::string> EncodeRecord(const ResourceRecord& r, const SecretsCrypter& crypter) {
  Result<json> inputs = Seal(r.inputs, crypter);
  if (!inputs.ok()) return inputs.error();
  Result<json> outputs = Seal(r.outputs, crypter);
  if (!outputs.ok()) return outputs.error();
  json j = json::object();
  j["urn"] = r.urn;
  j["type"] = r.type;
  j["custom"] = r.custom;
  // Empty strings and false flags are left out from here on; decoding gives the same defaults back
  // for absent keys.
  if (!r.id.empty()) j["id"] = r.id;
  if (!r.parent.empty()) j["parent"] = r.parent;
  if (!r.provider.empty()) j["provider"] = r.provider;
  if (r.protect) j["protect"] = true;
  if (r.external) j["external"] = true;
  if (r.retain_on_delete) j["retainOnDelete"] = true;
  if (r.delete_before_replace) j["deleteBeforeReplace"] = true;
  if (!r.deleted_with.empty()) j["deletedWith"] = r.deleted_with;
  j["dependencies"] = r.dependencies;
  j["inputs"] = *std::move(inputs);
  j["outputs"] = *std::move(outputs);
  return j.dump();
}

// Joins the texts without parsing them, so each pointer must be non-null and hold one complete
// JSON object.
std::string AssembleSnapshot(const std::vector<std::shared_ptr<const std::string>>& records) {
  // Reserves enough to avoid regrowth: the fixed text takes 30 bytes at version 1, within the 64,
  // and each record adds at most the two bytes of ",\n".
  size_t size = 64;
  for (const auto& r : records) size += r->size() + 2;
  std::string text;
  text.reserve(size);
  text += "{\"version\":";
  text += std::to_string(kStateVersion);
  text += ",\"resources\":[";
  for (size_t i = 0; i < records.size(); ++i) {
    // Puts each record on its own line. With no records the list is just a line break between
    // brackets, which is still valid JSON.
    text += i == 0 ? "\n" : ",\n";
    text += *records[i];
  }
  text += "\n]}\n";
  return text;
}

Result<std::string> EncodeSnapshot(const Snapshot& snapshot, const SecretsCrypter& crypter) {
  std::vector<std::shared_ptr<const std::string>> records;
  records.reserve(snapshot.resources.size());
  for (const ResourceRecord& r : snapshot.resources) {
    Result<std::string> text = EncodeRecord(r, crypter);
    if (!text.ok()) return text.error();
    records.push_back(std::make_shared<const std::string>(*std::move(text)));
  }
  return AssembleSnapshot(records);
}

Result<Snapshot> DecodeSnapshot(std::string_view text, const SecretsCrypter* crypter) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return NewError("the state is not a JSON object");
  auto version = doc.find("version");
  // A version written as 1.0 is a floating-point number and is refused here.
  if (version == doc.end() || !version->is_number_integer()) {
    return NewError("the state has no version number");
  }
  // Compared before the resources are looked at, so a document in another format is reported by
  // its version and not by some difference in its layout.
  if (version->get<int64_t>() != kStateVersion) {
    return Errorf("the state has version %d, which this engine does not know (it knows %d)",
                  version->get<int64_t>(), kStateVersion);
  }
  auto resources = doc.find("resources");
  if (resources == doc.end() || !resources->is_array()) {
    return NewError("the state has no list of resources");
  }
  Snapshot snapshot;
  snapshot.resources.reserve(resources->size());
  for (const json& j : *resources) {
    if (!j.is_object()) return NewError("a resource of the state is not an object");
    ResourceRecord r;
    r.urn = StringField(j, "urn");
    r.type = StringField(j, "type");
    r.custom = BoolField(j, "custom");
    r.id = StringField(j, "id");
    r.parent = StringField(j, "parent");
    r.provider = StringField(j, "provider");
    r.protect = BoolField(j, "protect");
    r.external = BoolField(j, "external");
    r.retain_on_delete = BoolField(j, "retainOnDelete");
    r.delete_before_replace = BoolField(j, "deleteBeforeReplace");
    r.deleted_with = StringField(j, "deletedWith");
    // An absent list means no dependencies, but a malformed one is an error: skipping it would
    // hide references from `CheckSnapshot`.
    if (auto deps = j.find("dependencies"); deps != j.end()) {
      if (!deps->is_array()) return Errorf("resource %s: dependencies are not a list", r.urn);
      for (const json& d : *deps) {
        if (!d.is_string()) return Errorf("resource %s: a dependency is not a string", r.urn);
        r.dependencies.push_back(d.get<std::string>());
      }
    }
    // Both bags take the same path. An absent one keeps its default `{}`, while an explicit null
    // is refused.
    for (auto [key, field] : {std::pair{"inputs", &r.inputs}, std::pair{"outputs", &r.outputs}}) {
      auto it = j.find(key);
      if (it == j.end()) continue;
      if (!it->is_object()) return Errorf("resource %s: %s are not an object", r.urn, key);
      // Without a crypter the bag is copied as it stands, ciphertext included.
      if (crypter == nullptr) {
        *field = *it;
        continue;
      }
      Result<json> opened = Open(*it, *crypter);
      if (!opened.ok()) return Errorf("resource %s: %w", r.urn, opened.error());
      *field = *std::move(opened);
    }
    snapshot.resources.push_back(std::move(r));
  }
  return snapshot;
}

// Stops at the first problem; an empty `Error` means the snapshot is consistent.
Error CheckSnapshot(const Snapshot& snapshot) {
  std::unordered_set<std::string> urns;
  for (const ResourceRecord& r : snapshot.resources) {
    if (!resource::URN(r.urn).IsValid()) return Errorf("invalid resource URN %q", r.urn);
    if (r.type.empty()) return Errorf("resource %s has no type", r.urn);
    // Components have no ID, so only custom resources are held to this.
    if (r.custom && r.id.empty()) return Errorf("resource %s has no ID", r.urn);
    if (!urns.insert(r.urn).second) return Errorf("duplicate resource URN %s", r.urn);
  }
  // A second pass, once all URNs are known, lets a record refer to one that comes later in the
  // list.
  for (const ResourceRecord& r : snapshot.resources) {
    for (const std::string& ref : r.References()) {
      if (!urns.count(ref))
        return Errorf("resource %s refers to %s, which is not in the state", r.urn, ref);
    }
  }
  return Error();
}

}  // namespace kestro::engine
