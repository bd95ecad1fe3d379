// The engine's view of a provider: one interface shaped like the provider plug-in service.
//
// A `ProviderPlugin` stands for one package ("aws", "metaprovider"). `Configure` turns the inputs
// of a provider resource into a configured `Provider`, which manages the package's custom
// resources (check, diff, create, read, update, delete), constructs its components and runs its
// methods and functions. The built-in emulations implement it in-process; a plug-in process that
// speaks the provider service could implement it the same way without touching the engine.
//
// Property bags are JSON in the wire form (properties.h) with the secrets already revealed (the
// engine keeps track of which properties were secret) and, in a preview, unknown sentinels where
// a value is not known yet.
//
// Thread rules: every member may be called from several engine threads at once.
#ifndef KESTRO_ENGINE_PROVIDERS_PROVIDER_H_
#define KESTRO_ENGINE_PROVIDERS_PROVIDER_H_

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro_engine_providers_export.h"

namespace kestro::engine {

using json = nlohmann::json;

// What a provider knows of the deployment it serves.
struct ProviderHost {
  std::string project;
  std::string stack;
  // Where the emulated cloud keeps its data for this stack: `<project_dir>/.kestro/data/<stack>`.
  std::filesystem::path data_dir;
};

// One property the provider refuses, and why.
struct CheckFailure {
  std::string property;
  std::string reason;
};

struct CheckResult {
  json inputs = json::object();  // the inputs to use, with defaults filled in
  std::vector<CheckFailure> failures;
};

struct DiffResult {
  enum class Change { kNone, kUpdate, kReplace };
  Change change = Change::kNone;
  std::set<std::string> changed_keys;  // top-level inputs that differ
  std::set<std::string> replace_keys;  // those of them that force a replacement
};

struct CreateResult {
  std::string id;  // empty in a preview: not known yet
  json outputs = json::object();
};

struct ReadResult {
  std::string id;  // empty when the resource no longer exists
  json inputs = json::object();
  json outputs = json::object();
};

// What a component method or a construct may do on the engine's side: register resources (as
// the program does) and look at what is registered.
class ResourceMonitorHost {
 public:
  virtual ~ResourceMonitorHost() = default;

  struct Registration {
    std::string type, name, parent;
    bool custom = true;
    json inputs = json::object();
    std::string provider;  // "urn::id", or empty for the package's default provider
  };
  struct Registered {
    std::string urn, id;
    json outputs = json::object();
  };
  // Registers a resource and waits until its step has completed.
  [[nodiscard]] virtual Result<Registered> Register(const Registration& r) = 0;
  // The inputs of the resource `urn` registered in this run, or an error when there is none.
  [[nodiscard]] virtual Result<json> InputsOf(const std::string& urn) = 0;
};

struct CallResult {
  json outputs = json::object();
  // Per output property, the URNs it depends on.
  std::map<std::string, std::vector<std::string>> dependencies;
  std::vector<CheckFailure> failures;
};

class KESTRO_ENGINE_PROVIDERS_EXPORT Provider {
 public:
  virtual ~Provider() = default;

  // Validates the inputs of a resource of `type` named `name` against its previous inputs
  // (`olds`, null for a new resource).
  [[nodiscard]] virtual Result<CheckResult> Check(const std::string& type, const std::string& name,
                                                  const json& olds, const json& news) = 0;
  // Compares checked inputs with the previous ones.
  [[nodiscard]] virtual Result<DiffResult> Diff(const std::string& type, const std::string& id,
                                                const json& olds, const json& old_outputs,
                                                const json& news) = 0;
  // Creates the resource; in a preview only predicts it (empty ID, unknown computed outputs).
  [[nodiscard]] virtual Result<CreateResult> Create(const std::string& type, const json& inputs,
                                                    bool preview) = 0;
  // Reads the resource back; an empty ID means it is gone.
  [[nodiscard]] virtual Result<ReadResult> Read(const std::string& type, const std::string& id,
                                                const json& inputs, const json& outputs) = 0;
  // Updates the resource in place; in a preview only predicts its outputs.
  [[nodiscard]] virtual Result<json> Update(const std::string& type, const std::string& id,
                                            const json& old_outputs, const json& news,
                                            bool preview) = 0;
  // Deletes the resource; deleting one that is already gone succeeds.
  [[nodiscard]] virtual Error Delete(const std::string& type, const std::string& id,
                                     const json& outputs) = 0;
  // Constructs the component `type` named `name` from `inputs`; returns its outputs. Runs on a
  // step worker, so it must not call `host.Register`, which waits for a step (a method call runs
  // on a thread of its own and may).
  [[nodiscard]] virtual Result<json> Construct(const std::string& type, const std::string& name,
                                               const json& inputs, ResourceMonitorHost& host);
  // Runs the method or function `tok`; a method finds its component under "__self__".
  [[nodiscard]] virtual Result<CallResult> Call(const std::string& tok, const json& args,
                                                ResourceMonitorHost& host, bool preview);
  // Runs the provider function `tok`.
  [[nodiscard]] virtual Result<CallResult> Invoke(const std::string& tok, const json& args);
};

// One package's provider: configures providers from the inputs of provider resources.
class ProviderPlugin {
 public:
  virtual ~ProviderPlugin() = default;
  // Validates a provider resource's inputs. `config_hint` is the prefix of the configuration
  // keys the user sets for it ("<project>:" or "<package>:"), for messages.
  [[nodiscard]] virtual Result<CheckResult> CheckConfig(const json& inputs,
                                                        const std::string& config_hint) = 0;
  // A provider configured with checked inputs.
  [[nodiscard]] virtual Result<std::shared_ptr<Provider>> Configure(const json& inputs) = 0;
};

// The built-in provider of `package`, or null when the engine has none.
KESTRO_ENGINE_PROVIDERS_EXPORT std::shared_ptr<ProviderPlugin> BuiltinPlugin(
    const std::string& package, const ProviderHost& host);

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_PROVIDERS_PROVIDER_H_
