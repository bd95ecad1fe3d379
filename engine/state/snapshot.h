// The state of a stack: a snapshot of every resource the engine manages for it.
//
// The snapshot is one JSON document:
//
//   {"version": 1,
//    "resources": [
//      {"urn": "...", "type": "aws:s3/bucket:Bucket", "custom": true, "id": "logs-1a2b3c4",
//       "parent": "<urn>", "provider": "<provider urn>::<provider id>", "protect": false,
//       "external": false, "deletedWith": "<urn>", "dependencies": ["<urn>", ...],
//       "inputs": {...}, "outputs": {...}},
//      ...]}
//
// Resources appear in the order their operations completed. Inputs and
// outputs are property bags in the wire form (engine/providers/properties.h). The stack's
// outputs are the outputs of its `kestro:kestro:Stack` resource. In the file a secret value is
// {"<signature key>": "<secret signature>", "ciphertext": "<text of SecretsCrypter::Encrypt>"}:
// the JSON text of the value, encrypted; it is never written in the clear.
#ifndef KESTRO_ENGINE_STATE_SNAPSHOT_H_
#define KESTRO_ENGINE_STATE_SNAPSHOT_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "engine/deploy/deployment.h"
#include "kestro_engine_state_export.h"

namespace kestro::engine {

using json = nlohmann::json;

// The version of the snapshot format this engine writes and reads.
inline constexpr int kStateVersion = 1;

// The type of the stack's root resource.
inline constexpr std::string_view kStackType = "kestro:kestro:Stack";

struct KESTRO_ENGINE_STATE_EXPORT ResourceRecord {
  std::string urn;
  std::string type;
  bool custom = false;
  std::string id;        // empty for components
  std::string parent;    // empty for the stack
  std::string provider;  // "urn::id" of the resource's provider; empty for none
  bool protect = false;
  bool external = false;  // read, not managed: dropped from the state but never deleted
  bool retain_on_delete = false;
  bool delete_before_replace = false;
  // The resource whose deletion takes this one with it: deleted together, only that one is
  // deleted by its provider.
  std::string deleted_with;
  std::vector<std::string> dependencies;
  json inputs = json::object();
  json outputs = json::object();

  // The URNs this resource refers to: dependencies, parent and provider.
  std::vector<std::string> References() const;
};

struct Snapshot {
  std::vector<ResourceRecord> resources;
};

// The JSON text of one resource with its secrets encrypted by `crypter`.
[[nodiscard]] KESTRO_ENGINE_STATE_EXPORT Result<std::string> EncodeRecord(
    const ResourceRecord& record, const SecretsCrypter& crypter);
// The text of a snapshot file made of records encoded by EncodeRecord, in order.
KESTRO_ENGINE_STATE_EXPORT std::string AssembleSnapshot(
    const std::vector<std::shared_ptr<const std::string>>& records);
// The text of a whole snapshot.
[[nodiscard]] KESTRO_ENGINE_STATE_EXPORT Result<std::string> EncodeSnapshot(
    const Snapshot& snapshot, const SecretsCrypter& crypter);

// Parses a snapshot file. With a crypter the secrets are decrypted into secret values; without
// one they stay in their encrypted form. Fails on text that is not a snapshot, a version this
// engine does not know, or a secret that does not decrypt.
[[nodiscard]] KESTRO_ENGINE_STATE_EXPORT Result<Snapshot> DecodeSnapshot(
    std::string_view text, const SecretsCrypter* crypter);

// Checks that a snapshot is consistent: every resource has a valid URN and a type, no URN
// appears twice, and every dependency, parent and provider refers to a resource of the snapshot.
[[nodiscard]] KESTRO_ENGINE_STATE_EXPORT Error CheckSnapshot(const Snapshot& snapshot);

// The URN part of a provider reference "urn::id".
KESTRO_ENGINE_STATE_EXPORT std::string ProviderUrnOf(const std::string& reference);

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_STATE_SNAPSHOT_H_
