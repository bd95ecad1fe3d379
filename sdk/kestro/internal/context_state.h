// The machinery behind a `Context`: the connections, what the monitor supports, the stack and the
// exports, the engine log, the call accounting, and the registration pipeline that registrations,
// reads, method calls and outputs share. Not part of the public API: a program reaches all of it
// through the `Context`; runtime code reaches it with `stateOf(ctx)`.
//
// Lifetime: a `Context` owns its state through a shared pointer, and every task the context starts
// holds another one inside the `CountedCall` it was given. Destroying or closing the context first
// waits until no counted call of this context is outstanding (`drain`), so no task still works
// against it; a task's last steps after it ended its call (its frame going away) keep the state
// alive by their own reference.
//
// Thread rules: `beginRPC` and `endRPC` may be called from any task; they are serialised by
// `rpcs_mu_` (with `rpcs_done_` on it), which is never held together with another lock, the work
// group's included. The other fields are written only during creation, except `stack` (set once by
// the run driver before the body starts) and `exports` (written only by the task that runs the
// body, never after it returns).
#ifndef KESTRO_KESTRO_INTERNAL_CONTEXT_STATE_H_
#define KESTRO_KESTRO_INTERNAL_CONTEXT_STATE_H_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "common/env/store.h"
#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro/internal/call_slots.h"
#include "kestro/internal/log_state.h"
#include "kestro/internal/registration.h"
#include "kestro/internal/task.h"
#include "kestro/output.h"
#include "kestro/resource_options.h"
#include "kestro/run_info.h"
#include "kestro/source.pb.h"
#include "kestro/work_group.h"
#include "kestro_runtime_export.h"
#include "proto/engine_client.h"
#include "proto/resource_monitor_client.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace kestro {

class Context;

namespace internal {

class ContextState;

// One counted call of a context, held by the task that makes it. It ends the call when the task
// says so (`End`), or, should the task be destroyed before (an output it waited for can no longer
// settle), when the task's frame goes; either way exactly once. It keeps the context's state alive
// until it is destroyed itself, so a task may keep it as a parameter (destroyed last of all).
class KESTRO_RUNTIME_EXPORT CountedCall {
 public:
  CountedCall() = default;
  CountedCall(CountedCall&& other) noexcept = default;
  CountedCall& operator=(CountedCall&& other) noexcept;
  CountedCall(const CountedCall&) = delete;
  CountedCall& operator=(const CountedCall&) = delete;
  ~CountedCall();

  // Ends the call, recording `err` when it is the first error of the context. Later calls do
  // nothing.
  void End(Error err);
  ContextState& state() const { return *state_; }

 private:
  friend class ContextState;
  explicit CountedCall(std::shared_ptr<ContextState> state) : state_(std::move(state)) {}

  std::shared_ptr<ContextState> state_;
  bool ended_ = false;
};

// A registration's or read's declaration after its options were applied: the props and options
// its transformations left, its transformation list and its alias URN outputs.
struct Declaration {
  Input props;
  resourceOptions opts;
  std::vector<ResourceTransformation> transformations;
  std::vector<URNOutput> aliases;
};

// What a registration's task needs until its answer is in. It lives on the heap so that the
// task's own frame, which thousands of registrations waiting for the wire hold at once, stays
// small: a coroutine frame keeps a slot for every local and temporary that spans a suspension.
struct pendingRegistration {
  std::shared_ptr<Resource> resource;
  std::unique_ptr<Declaration> declared;  // until the inputs are prepared
  std::string type;
  std::string name;
  std::string urn;  // the URN option: a lookup instead of a registration
  resourceInputs inputs;
  std::source_location caller;
  bool remote = false;
  bool custom = false;
};

// The props, options and transformation list of a registration after its transformations ran.
struct TransformedRegistration {
  Input props;
  resourceOptions opts;
  std::vector<ResourceTransformation> transformations;
};

class KESTRO_RUNTIME_EXPORT ContextState : public std::enable_shared_from_this<ContextState> {
 public:
  // What NewContext gathers before the context exists.
  struct Parts {
    std::shared_ptr<kestrorpc::ResourceMonitorClient> monitor;
    std::shared_ptr<grpc::Channel> monitor_conn;
    std::shared_ptr<kestrorpc::EngineClient> engine;
    std::shared_ptr<grpc::Channel> engine_conn;
    // resourceReferences, outputValues, deletedWith, aliasSpecs
    std::array<bool, 4> features{};
  };

  ContextState(Context* owner, const CallContext& ctx, RunInfo info, Parts parts);
  ContextState(const ContextState&) = delete;
  ContextState& operator=(const ContextState&) = delete;

  // The public context this state belongs to. Valid while a counted call is outstanding (the
  // context waits for them before it goes).
  Context& context() const { return *owner_; }
  // The base call context of every engine call and log message.
  const CallContext& callContext() const { return ctx_; }
  const RunInfo& info() const { return info_; }
  bool DryRun() const { return info_.DryRun; }

  // ---- Call accounting ------------------------------------------------------------------------

  // Counts one engine call as outstanding. Fails with "attempted illegal RPC after program
  // completion" once `wait` (or `drain`) has run.
  [[nodiscard]] Error beginRPC();
  // Uncounts one call; a present `err` is recorded when it is the first (later ones are dropped).
  // REQUIRES: a call counted by beginRPC is outstanding.
  void endRPC(Error err);
  // `beginRPC`, with the count held by the returned call (for a task to keep).
  [[nodiscard]] Result<CountedCall> beginCall();
  // The final wait, run once by the run driver after the body and the stack outputs: waits for
  // the work group to drain, then for the counted calls to end, then refuses further counted
  // calls. Returns "waiting for RPCs: %w" around the first recorded error, or success.
  [[nodiscard]] Error wait();
  // Waits until no counted call of this context is outstanding, then refuses further ones. Does
  // not wait for pending outputs. Used before the context closes or goes.
  void drain();
  // Drains, then releases the clients and connections (a gRPC channel closes with its last
  // reference; destroying a gRPC client cancels its calls and waits for their callbacks). Log
  // messages fail with "no engine to log to" afterwards, engine calls with "no resource monitor is
  // connected".
  [[nodiscard]] Error closeConnections();

  // ---- Clients and features -------------------------------------------------------------------

  // The monitor client (possibly a mock or a wrapper), or null when there is none.
  const std::shared_ptr<kestrorpc::ResourceMonitorClient>& monitor() const { return monitor_; }
  // The monitor to send calls to: `monitor()`, or, when there is none, a client whose every call
  // fails with "no resource monitor is connected".
  std::shared_ptr<kestrorpc::ResourceMonitorClient> monitorClient() const;
  // The engine client (possibly a mock), or null when there is none.
  const std::shared_ptr<kestrorpc::EngineClient>& engine() const { return engine_; }
  bool keepResources() const { return keep_resources_; }
  bool keepOutputValues() const { return keep_output_values_; }
  bool supportsDeletedWith() const { return supports_deleted_with_; }
  bool supportsAliasSpecs() const { return supports_alias_specs_; }
  // The work group of every pending output and log message in flight of this context.
  const std::shared_ptr<workGroup>& join() const { return join_; }
  logState& engineLog() { return log_; }

  // The stack resource; null until the run driver has registered it.
  const std::shared_ptr<Resource>& stackResource() const { return stack_; }
  void setStack(std::shared_ptr<Resource> stack) { stack_ = std::move(stack); }
  std::map<std::string, Input>& exports() { return exports_; }
  const std::map<std::string, Input>& exports() const { return exports_; }

  // ---- Registrations, reads, calls and outputs ------------------------------------------------

  // The common road of RegisterResource, RegisterComponentResource and
  // RegisterRemoteComponentResource; `resource_type` describes the resource's class (its output
  // fields), or is null for a bare state.
  [[nodiscard]] Error declareRegistration(std::string type, std::string name, Input props,
                                          std::shared_ptr<Resource> resource,
                                          const Type* resource_type, bool remote,
                                          std::vector<ResourceOption> options,
                                          std::source_location caller);
  // The road of ReadResource. REQUIRES: `resource` is not null.
  [[nodiscard]] Error declareRead(std::string t, std::string name, IDInput id, Input props,
                                  std::shared_ptr<CustomResource> resource,
                                  const Type* resource_type, std::vector<ResourceOption> options,
                                  std::source_location caller);
  // The road of Call: the new output of `output_type` as a Value.
  [[nodiscard]] Result<Value> startCall(std::string tok, Input args, const Type* output_type,
                                        std::shared_ptr<Resource> self,
                                        std::vector<InvokeOption> options);
  // The road of CallReturnPlainResource.
  [[nodiscard]] Error callForResource(std::string tok, Input args, const Type* output_type,
                                      std::shared_ptr<Resource> self, ValueRef result,
                                      std::vector<InvokeOption> options);
  // The road of Invoke.
  [[nodiscard]] Error runInvoke(std::string tok, Value args, ValueRef result,
                                std::vector<InvokeOption> options);
  // The road of RegisterResourceOutputs.
  [[nodiscard]] Error registerOutputs(std::shared_ptr<Resource> resource,
                                      std::map<std::string, Input> outputs);

  // ---- Steps shared by registrations, reads and calls -----------------------------------------

  Result<std::map<std::string, std::shared_ptr<ProviderResource>>> mergeProviders(
      const std::string& type, const std::shared_ptr<Resource>& parent,
      const std::shared_ptr<ProviderResource>& provider,
      const std::map<std::string, std::shared_ptr<ProviderResource>>& providers);
  static std::shared_ptr<ProviderResource> getProvider(
      const std::string& type, const std::shared_ptr<ProviderResource>& provider,
      const std::map<std::string, std::shared_ptr<ProviderResource>>& providers);
  std::shared_ptr<registrationState> makeResourceState(
      const std::string& type, const std::string& name, const std::shared_ptr<Resource>& resource,
      const Type* resource_type, std::map<std::string, std::shared_ptr<ProviderResource>> providers,
      std::shared_ptr<ProviderResource> provider, const std::string& version,
      const std::string& pluginDownloadURL, std::vector<URNOutput> aliases,
      std::vector<ResourceTransformation> transformations);
  // Resolves the options and marshals the properties into `in`; a failure leaves `in` partly
  // filled. It takes what it reads by reference, and may move out of `opts`: every argument must
  // outlive the task (the caller awaits it), and none is copied into the caller's frame.
  Task<Error> prepareResourceInputs(const std::shared_ptr<Resource>& resource, const Input& props,
                                    const std::string& type, resourceOptions& opts,
                                    registrationState& state, bool remote, bool custom,
                                    resourceInputs& in);
  // What prepareResourceInputs does, without a task, when nothing it needs is pending (most
  // registrations of a large program, whose inputs come from resources answered earlier): returns
  // true with the inputs in `in` and `err` the error prepareResourceInputs would give; false,
  // having done nothing but add the resource to its parent's children (which doing again leaves
  // as it is), when something must be waited for: the pending state in `pending` (try again once
  // it has settled), or, when `pending` is null, something only prepareResourceInputs waits for
  // (dependency sets, aliases, an import ID, a conversion).
  bool prepareSettledInputs(const std::shared_ptr<Resource>& resource, const Input& props,
                            const std::string& type, resourceOptions& opts,
                            registrationState& state, bool remote, bool custom, resourceInputs& in,
                            Error& err, std::shared_ptr<OutputState>& pending);
  // The wire form of the prepared properties ("marshaling properties: %w" on failure).
  Result<google::protobuf::Struct> wireProperties(const resourceInputs& in, bool remote) const;
  Task<Result<std::string>> resolveProviderReference(std::shared_ptr<ProviderResource> provider);
  // Settles every output of `st` from the call's error or the answer. Returns the error that
  // failed the registration as a whole: `err` itself, or the failure to decode the answer (both
  // reject every output); a single property that cannot be converted rejects only its output and
  // is not returned.
  [[nodiscard]] Error resolve(registrationState& st, const Error& err, const resourceInputs* inputs,
                              const registrationAnswer* answer);
  Result<TransformedRegistration> applyTransformations(const std::string& type,
                                                       const std::string& name, Input props,
                                                       const std::shared_ptr<Resource>& resource,
                                                       resourceOptions opts,
                                                       const std::vector<ResourceOption>& options);
  // The steps a registration and a read share on the caller's task: the stack stands in for a
  // missing parent (aliases still collapse against the parent the options name), the
  // transformations run, the aliases collapse ("failed to collapse alias to URN: %w").
  Result<Declaration> declareResource(const std::string& type, const std::string& name, Input props,
                                      const std::shared_ptr<Resource>& resource,
                                      resourceOptions opts,
                                      const std::vector<ResourceOption>& options);
  // The registration's or read's state once the declaration is accepted.
  struct Begun {
    CountedCall call;
    std::shared_ptr<registrationState> state;
  };
  // Counts the call, merges and picks the providers, and creates the resource's state and
  // outputs. On failure nothing stays counted.
  Result<Begun> beginResourceState(const std::string& type, const std::string& name,
                                   const std::shared_ptr<Resource>& resource,
                                   const Type* resource_type, Declaration& declared);
  // Whether `props` is empty, a record or a string-keyed map (or an optional of either).
  static bool isRecordOrMap(const Input& props);
  // The lookup of an existing resource by URN (the invoke "kestro:kestro:getResource").
  Task<Result<registrationAnswer>> getResource(std::string urn);

  // Breaks the cycles between the resources registered in this context and their outputs, so
  // that nothing of the run outlives it. REQUIRES: no counted call is outstanding.
  void releaseResources();

  // How many registrations and reads may be on the wire at once (see call_slots.h).
  static constexpr int kRegistrationsInFlight = 256;
  // The slots registrations and reads take before they send.
  CallSlots& registrationSlots() { return registration_slots_; }

 private:
  friend class kestro::Context;

  // A registration's task. Thousands of them wait at once in a large program, so the frame stays
  // small: what the task needs is in `p` (the declaration only until the inputs are prepared),
  // and the request, the answer and the lookup live in the frames of the calls below, which exist
  // only while they run.
  Task<void> registrationTask(CountedCall call, std::shared_ptr<registrationState> st,
                              std::unique_ptr<pendingRegistration> p);
  // Prepares `p`'s inputs when nothing they need is pending (prepareSettledInputs); false when
  // something is.
  bool prepareNow(registrationState& st, pendingRegistration& p, Error& err);
  // Prepares `p`'s inputs, waiting for those that are pending; returns what prepareResourceInputs
  // returns.
  Task<Error> prepareAfterWaiting(registrationState& st, pendingRegistration& p);
  // The lookup of a registration with a URN option, and the settling of its outputs.
  Task<Error> lookUpAndSettle(registrationState& st, pendingRegistration& p);
  // Awaits `answer`, gives back `slot`, and settles the outputs; returns what `resolve` returns.
  Task<Error> settleRegistration(registrationState& st, resourceInputs& in,
                                 Task<Result<registrationAnswer>> answer, CallSlots::Slot slot);
  // The lookup of a registration with a URN option.
  Task<Result<registrationAnswer>> lookUpRegistration(std::string urn, const std::string& type,
                                                      const std::string& name);
  // Sends a registration that holds its slot; the request and the answer live in this call's
  // frame only, on one arena (which the answer keeps). Moves `type`, `name` and the parts of
  // `in` the request takes (see registrationRequest) into the request.
  Task<Result<registrationAnswer>> sendRegistration(std::string& type, std::string& name,
                                                    bool custom, bool remote, resourceInputs& in,
                                                    std::source_location caller);
  // Fills `req`, which must live on an arena, for `in`: the strings of `in` (but the resolved
  // properties and the dependencies' URNs) move into it; the dependencies' URNs stay in `in` and
  // the request points to them, as it does to `object`, the wire form of the properties. Both
  // must outlive every use of `req`.
  void registrationRequest(kestrorpc::RegisterResourceRequest& req, std::string& type,
                           std::string& name, bool custom, bool remote, resourceInputs& in,
                           google::protobuf::Struct* object, std::source_location caller) const;
  Task<Error> registerOutputsTask(std::shared_ptr<Resource> resource,
                                  std::map<std::string, Input> outputs);
  void trackResource(const std::shared_ptr<Resource>& resource);

  Context* owner_;

  std::mutex registered_mu_;
  // Every resource registered in this context, for releaseResources. A deque grows by blocks
  // without copying or doubling: the list is kept until the run ends, one entry per resource.
  std::deque<std::weak_ptr<Resource>> registered_;  // guarded by registered_mu_
  // The resources that stand for the URNs answers list as property dependencies: one per URN for
  // the whole run, however many properties of however many answers name it (resolve).
  std::shared_ptr<Resource> dependencyResource(const std::string& urn);
  std::mutex dependency_resources_mu_;
  // Guarded by dependency_resources_mu_.
  std::map<std::string, std::shared_ptr<Resource>, std::less<>> dependency_resources_;
  CallSlots registration_slots_{kRegistrationsInFlight};

  const CallContext ctx_;
  RunInfo info_;
  std::shared_ptr<Resource> stack_;
  std::map<std::string, Input> exports_;

  std::shared_ptr<kestrorpc::ResourceMonitorClient> monitor_;
  std::shared_ptr<grpc::Channel> monitor_conn_;
  std::shared_ptr<kestrorpc::EngineClient> engine_;
  std::shared_ptr<grpc::Channel> engine_conn_;

  const bool keep_resources_;
  const bool keep_output_values_;
  const bool supports_deleted_with_;
  const bool supports_alias_specs_;

  std::mutex rpcs_mu_;
  std::condition_variable rpcs_done_;  // on rpcs_mu_: rpcs_ dropped to 0
  int64_t rpcs_ = 0;                   // guarded by rpcs_mu_; -1 once completed
  Error rpc_error_;                    // guarded by rpcs_mu_; the first recorded error

  const std::shared_ptr<workGroup> join_;
  logState log_;
};

// The state behind `ctx`.
KESTRO_RUNTIME_EXPORT ContextState& stateOf(Context& ctx);
KESTRO_RUNTIME_EXPORT const ContextState& stateOf(const Context& ctx);

}  // namespace internal

// The sentence the provider-conflict warning ends with.
inline constexpr std::string_view kProviderConflictHelp =
    "See docs/providers.md in the Kestro SDK for details.";

// Whether every request carrying `acceptResources` sends it as false. Read once, on the first
// call (start-up makes it), from KESTRO_DISABLE_RESOURCE_REFERENCES in the process environment.
// It does not change `keepResources`.
[[nodiscard]] KESTRO_RUNTIME_EXPORT bool disableResourceReferences();

// The switch as `store` gives it: true when the variable is exactly "1" or "true" in any letter
// case; false otherwise (unset, empty, "0", "yes", ...).
[[nodiscard]] KESTRO_RUNTIME_EXPORT bool readDisableResourceReferences(const env::Store& store);

}  // namespace kestro

#endif  // KESTRO_KESTRO_INTERNAL_CONTEXT_STATE_H_
