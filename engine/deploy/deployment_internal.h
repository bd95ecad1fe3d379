// Internal to the engine's core: the deployment that RunDeployment runs, split over three files
// by what the code does:
//
//   deployment.cc  the run itself: lock and state, the program, the end of the run
//   monitor.cc     the monitor's and engine's calls, goals and their validation, providers
//   steps.cc       the steps: create, same, update, replace, read, delete, refresh
//
// Locks: `mu_` guards the goals, the current snapshot, the provider instances and the counts;
// `sink_mu_` serialises the sink and is taken after `mu_` when both are held; `plugins_mu_` and
// `calls_mu_` are leaves. No provider code runs while `mu_` is held.
#ifndef KESTRO_ENGINE_DEPLOY_DEPLOYMENT_INTERNAL_H_
#define KESTRO_ENGINE_DEPLOY_DEPLOYMENT_INTERNAL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/deploy/deployment.h"
#include "engine/deploy/step_pool.h"
#include "engine/providers/properties.h"
#include "engine/providers/provider.h"
#include "engine/server/services.h"
#include "engine/state/snapshot.h"
#include "engine/state/state_writer.h"
#include "engine/state/storage.h"
#include "kestro_engine_deploy_export.h"

namespace kestro::engine::deploy_internal {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
inline constexpr std::string_view kProvidersPrefix = "kestro:providers:";
inline constexpr std::string_view kGetResource = "kestro:kestro:getResource";

// Whether `type` is the type of a provider resource ("kestro:providers:<package>").
inline bool IsProviderType(std::string_view type) { return type.starts_with(kProvidersPrefix); }

// The package of a type token of exactly three ":"-separated parts; empty otherwise.
KESTRO_ENGINE_DEPLOY_EXPORT std::string PackageOf(std::string_view type);

// A type token: three non-empty ":"-separated parts without "::" or whitespace.
KESTRO_ENGINE_DEPLOY_EXPORT bool IsValidTypeToken(std::string_view type);

// The name (last part) and the type of a URN; the type is empty for an invalid URN.
KESTRO_ENGINE_DEPLOY_EXPORT std::string NameOfUrn(const std::string& urn);
KESTRO_ENGINE_DEPLOY_EXPORT std::string TypeOfUrn(const std::string& urn);

// A random ID for a provider resource, in the form of a UUID.
KESTRO_ENGINE_DEPLOY_EXPORT std::string NewProviderId();

// "debug", "info", "warning" or "error".
KESTRO_ENGINE_DEPLOY_EXPORT std::string SeverityName(kestrorpc::LogSeverity s);

// Whether two records hold the same values (a step that changes nothing writes nothing).
KESTRO_ENGINE_DEPLOY_EXPORT bool SameRecord(const ResourceRecord& a, const ResourceRecord& b);

// The changed top-level inputs between two property bags, secrets masked.
KESTRO_ENGINE_DEPLOY_EXPORT std::vector<PropertyChange> DiffInputs(
    const json& olds, const json& news, const std::set<std::string>& replace_keys);

// The URNs the aliases of a registration stand for: an alias URN as it is, an alias
// specification with the registration's name, type, parent, stack and project where it leaves
// them out.
KESTRO_ENGINE_DEPLOY_EXPORT std::vector<std::string> AliasUrns(
    const kestrorpc::RegisterResourceRequest& req, const std::string& stack,
    const std::string& project);

// `outputs` with the keys of `secret_keys` wrapped as secrets.
KESTRO_ENGINE_DEPLOY_EXPORT json SealOutputs(json outputs,
                                             const std::set<std::string>& secret_keys);

// The top-level keys of `props` that hold a secret.
KESTRO_ENGINE_DEPLOY_EXPORT std::set<std::string> SecretKeys(const json& props);

// What one registration (or read) asks for: a goal of the plan.
struct Goal {
  enum class Kind { kCustom, kComponent, kRemoteComponent, kProvider, kRead };
  Kind kind = Kind::kCustom;
  std::string urn, type, name, parent, qualified_type;
  std::string provider;  // "urn::id" as sent, or of the default provider
  std::string read_id;
  json inputs = json::object();
  std::vector<std::string> dependencies;
  std::set<std::string> secret_outputs;  // additionalSecretOutputs
  std::vector<std::string> ignore_changes, replace_on_changes;
  std::vector<std::string> alias_urns;
  std::string deleted_with;  // earlier URNs: its state may be under one of them
  bool protect = false, delete_before_replace = false, retain_on_delete = false;
  std::string config_hint;  // for provider resources

  // Settled once by its step.
  bool settled = false;
  Error error;
  std::string id;
  json outputs = json::object();
  std::vector<std::function<void()>> on_settled;
};

// One run of RunDeployment. It is the backend of the services the program calls and the host
// through which provider methods register resources.
class KESTRO_ENGINE_DEPLOY_EXPORT Deployment final : public MonitorBackend,
                                                     public ResourceMonitorHost {
 public:
  // `options` and `sink` must outlive the deployment.
  Deployment(const DeploymentOptions& options, EventSink& sink);

  // Joins the threads of calls that are still running.
  ~Deployment() override {
    for (std::thread& t : calls_) t.join();
  }

  // Runs the command of the options once (see RunDeployment).
  Result<DeploymentResult> Run();

  // ---- MonitorBackend ------------------------------------------------------------------------

  void RegisterResource(const kestrorpc::RegisterResourceRequest& req,
                        kestrorpc::RegisterResourceResponse* resp, Done done) override;

  void ReadResource(const kestrorpc::ReadResourceRequest& req,
                    kestrorpc::ReadResourceResponse* resp, Done done) override;

  void Invoke(const kestrorpc::ResourceInvokeRequest& req, kestrorpc::InvokeResponse* resp,
              Done done) override;

  void Call(const kestrorpc::CallRequest& req, kestrorpc::CallResponse* resp, Done done) override;

  void RegisterResourceOutputs(const kestrorpc::RegisterResourceOutputsRequest& req,
                               Done done) override;

  void Log(const kestrorpc::LogRequest& req) override;

  // ---- ResourceMonitorHost -------------------------------------------------------------------

  Result<Registered> Register(const Registration& r) override;

  Result<json> InputsOf(const std::string& urn) override;

 private:
  // A resource of the current snapshot.
  struct Entry {
    ResourceRecord record;
    std::shared_ptr<const std::string> text;  // its JSON as written (not kept in a preview)
    uint64_t seq = 0;                         // its place in the file
  };

  // Hands one event to the sink, one at a time.
  void Emit(Event e);

  // ---- State ---------------------------------------------------------------------------------

  // Reads the previous snapshot into `old_` and `current_`.
  Error LoadState();

  // The records of the current snapshot, in order (the writer's source).
  std::vector<std::shared_ptr<const std::string>> Records();

  // Puts `record` into the current snapshot; returns the writer's generation (0 when nothing
  // changed or nothing is written). Holds mu_.
  uint64_t PutLocked(ResourceRecord record);

  // Takes `urn` out of the current snapshot; returns the writer's generation. Holds mu_.
  uint64_t RemoveLocked(const std::string& urn);

  // Runs `done` once generation `gen` is on disk (at once for 0 or in a preview).
  void AfterDurable(uint64_t gen, StateWriter::Callback done);

  // ---- Goals ---------------------------------------------------------------------------------

  // The URN of a resource of `type` named `name` below `parent`.
  std::string MakeUrn(const Goal& parent, const std::string& type, const std::string& name) const;

  // Validates a goal, gives it its URN, and schedules its step; `done` runs once the step has
  // settled (and its state is durable), or at once with the error that refused the goal.
  void Declare(const std::shared_ptr<Goal>& goal, std::function<void(const Error&)> done);

  // A settled goal's outputs (the program may register new ones for a component meanwhile).
  json OutputsOf(const Goal& goal);

  // Runs `fn` once `goal` has settled (at once when it has).
  void OnSettled(const std::shared_ptr<Goal>& goal, std::function<void()> fn);

  // Checks what the goal refers to and fills its URN; collects the goals it must wait for.
  // Holds mu_.
  Error ValidateLocked(Goal& g, std::vector<std::shared_ptr<Goal>>& waits_on);

  // The built-in provider of package `pkg`, or null.
  std::shared_ptr<ProviderPlugin> Plugin(const std::string& pkg);

  // The goal of the default provider of `pkg`, configured from the stack's "<pkg>:<key>"
  // settings; declared on first use. Holds mu_.
  std::shared_ptr<Goal> DefaultProviderLocked(const std::string& pkg);

  // The configured provider of the provider resource `provider_urn` (of this run, or else of the
  // previous state).
  Result<std::shared_ptr<Provider>> ProviderInstance(const std::string& provider_urn);

  // The provider for a call or invoke of `tok`: the one referenced, or the default of the
  // token's package (declared and awaited when needed). Runs on a call thread.
  Result<std::shared_ptr<Provider>> ProviderForCall(const std::string& tok,
                                                    const std::string& reference);

  // Runs a call or invoke on a thread of its own: it may register resources and wait for them.
  void RunCall(std::function<void()> fn);

  // ---- Steps ---------------------------------------------------------------------------------

  // Runs the step of a goal whose dependencies have settled; returns the generation of its
  // state change (0 for none).
  uint64_t RunStep(Goal& g);

  // What a goal waits for: its dependencies, parent and provider.
  std::vector<std::string> References(const Goal& g) const;

  // Counts a finished step in the summary. Holds mu_.
  void Count(Operation op);

  // Emits `e` as the start of a step doing `op`.
  void StartStep(Event& e, Operation op);

  // The steps of each kind of goal: each fills `record` (what the state will hold), `op` and the
  // started event's diff, and emits the started event once it knows the operation.

  Error ComponentStep(Goal& g, const std::optional<ResourceRecord>& old, ResourceRecord& record,
                      Operation& op, Event& started);

  Error ProviderStep(Goal& g, const std::optional<ResourceRecord>& old, ResourceRecord& record,
                     Operation& op, Event& started);

  Error CustomStep(Goal& g, const std::optional<ResourceRecord>& old, ResourceRecord& record,
                   Operation& op, Event& started);

  Error ReadStep(Goal& g, ResourceRecord& record, Operation& op, Event& started);

  // ---- The program ---------------------------------------------------------------------------

  // Serves the services, runs the program to its end and waits for what it started; returns its
  // exit status (-1 after a signal, which sets `program_error_` as a non-zero status does).
  Result<int> RunProgram();

  Error FirstStepError();

  // ---- Deletes and refresh -------------------------------------------------------------------

  // Deletes what the previous state holds and no goal of this run claimed.
  Error DeleteUnclaimed();

  // Deletes everything of the previous state (destroy).
  Error DeleteAll();

  // Deletes `doomed` so that nothing is deleted before what refers to it.
  Error DeleteInOrder(const std::vector<std::string>& doomed);

  // Deletes `r`; `with_owner`: the resource it is deleted with goes too, so its provider is not
  // asked.
  Error DeleteStep(const ResourceRecord& r, bool with_owner);

  // Reads every resource back from its provider (refresh).
  Error RefreshAll();
  Error RefreshStep(const ResourceRecord& r);

  const DeploymentOptions& opts_;
  EventSink& sink_;
  const bool preview_;
  ProviderHost host_;
  std::unique_ptr<StateStorage> storage_;
  std::unique_ptr<StackLock> lock_;

  std::mutex sink_mu_;  // serialises the sink's calls; taken after mu_ when both are held

  std::mutex plugins_mu_;
  std::map<std::string, std::shared_ptr<ProviderPlugin>> plugins_;

  // The previous state (read-only after LoadState).
  std::unordered_map<std::string, ResourceRecord> old_;
  std::vector<std::string> old_order_;

  std::mutex mu_;  // guards what follows
  std::unordered_map<std::string, Entry> current_;
  std::map<uint64_t, std::string> by_seq_;
  uint64_t next_seq_ = 1;
  std::unordered_map<std::string, std::shared_ptr<Goal>> goals_;
  std::unordered_map<std::string, std::shared_ptr<Provider>> instances_;
  // URNs of the previous state that a goal took over through an alias.
  std::unordered_set<std::string> aliased_;
  Summary summary_;
  Error first_step_error_;
  Error state_error_;
  Error program_error_;

  std::mutex calls_mu_;
  std::vector<std::thread> calls_;

  std::unique_ptr<StateWriter> writer_;
  std::unique_ptr<StepPool> pool_;
};

}  // namespace kestro::engine::deploy_internal

#endif  // KESTRO_ENGINE_DEPLOY_DEPLOYMENT_INTERNAL_H_
