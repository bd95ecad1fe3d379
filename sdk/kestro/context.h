// The context of a run: the one object through which every operation of the program body goes.
//
// A context holds the run information, the clients of the resource monitor and of the engine,
// what the monitor said it supports, the stack resource and the exports, the engine log, and the
// accounting that lets the run driver wait, at the end, for every counted engine call and every
// pending output before the process exits.
//
// Lifecycle: open from `NewContext` until the run driver's `wait`; then completed (every counted
// call is refused with "attempted illegal RPC after program completion", while log messages still
// go out); `Close` ends the life of the connections. `Run` owns the context; the body gets a
// `Context&`.
//
// Example (what the run driver does):
//   Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), info);
//   if (!ctx.ok()) { ... exit status 32 ... }
//   Error err = RunBody(**ctx);   // registrations count their calls with beginRPC/endRPC
//   if (Error waited = (*ctx)->wait()) err = waited;
//   if (err) (void)(*ctx)->Log().Error(Sprintf("... %v", err), {});
//   (void)(*ctx)->Close();
//
// Thread rules: `NewContext`, `wait` and `Close` run on the run driver's task. `beginRPC` and
// `endRPC` may be called from any task; they are serialised by `rpcs_mu_` (with `rpcs_done_` on
// it), which is never held together with another lock, `join`'s included. The other fields are
// written only during creation, except `stack` (set once by the run driver before the body
// starts) and `exports` (written only by the task that runs the body, never after it returns).
#ifndef KESTRO_KESTRO_CONTEXT_H_
#define KESTRO_KESTRO_CONTEXT_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/env/store.h"
#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro/any_output.h"
#include "kestro/internal/call_slots.h"
#include "kestro/internal/registration.h"
#include "kestro/internal/task.h"
#include "kestro/log.h"
#include "kestro/output.h"
#include "kestro/output_state.h"
#include "kestro/resource_options.h"
#include "kestro/run_info.h"
#include "kestro/source_position.h"
#include "kestro/transformation.h"
#include "kestro/work_group.h"
#include "proto/engine_client.h"
#include "proto/resource_monitor_client.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace kestro {

class Context;

// Creates the context of a run:
//   1. with a monitor address, opens a connection to it and a monitor client over it
//      ("connecting to resource monitor over RPC: %w");
//   2. uses the run information's open engine connection, or opens one to the engine address
//      ("connecting to engine over RPC: %w"), and an engine client over it;
//   3. with mocks, a mock monitor (named by the run's project and stack) and a mock engine
//      replace the clients; the connections stay recorded and `Close` still closes them;
//   4. with a monitor wrapper, the monitor client becomes the wrapper's result;
//   5. probes the monitor, one call after the other, for "resourceReferences", "outputValues",
//      "deletedWith" and "aliasSpecs" ("checking monitor features: %w" on the first failure,
//      after which no further probe is made); without a monitor every flag is false;
//   6. builds the context around a copy of `info`, with the log bound to the engine client,
//      `ctx` and the work group.
// Nothing but the probes goes to the engine during creation, whatever the dry-run flag.
[[nodiscard]] Result<std::unique_ptr<Context>> NewContext(const CallContext& ctx, RunInfo info);

// The props, options and transformation list of a registration after its transformations ran.
struct TransformedRegistration {
  Input props;
  resourceOptions opts;
  std::vector<ResourceTransformation> transformations;
};

class Context {
 public:
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  // Breaks the cycles between the resources registered in this context and their outputs.
  ~Context();

  // The base call context passed to every engine call and log message. (The accessor cannot be
  // called `Context`: that is the class's own name.)
  const CallContext& callContext() const { return ctx_; }
  // The organization, or "organization" when the run has none.
  std::string Organization() const;
  const std::string& Project() const { return info_.Project; }
  const std::string& Stack() const { return info_.Stack; }
  int64_t Parallel() const { return info_.Parallel; }
  bool DryRun() const { return info_.DryRun; }
  // Whether the monitor client is the mock monitor itself (a wrapped mock is not).
  bool RunningWithMocks() const;

  // The configuration value under exactly `key` (no namespace is added), or nothing.
  std::optional<std::string> GetConfig(std::string_view key) const;
  // Whether exactly `key` is one of the secret configuration keys.
  bool IsConfigSecret(std::string_view key) const;

  // The engine log (see log.h).
  kestro::Log& Log() { return log_; }

  // ---- For the runtime (registrations, reads, invokes, calls, outputs) ------------------------

  // Counts one engine call as outstanding. Fails with "attempted illegal RPC after program
  // completion" once `wait` has run.
  [[nodiscard]] Error beginRPC();
  // Uncounts one call; a present `err` is recorded when it is the first (later ones are dropped).
  // REQUIRES: a call counted by beginRPC is outstanding.
  void endRPC(Error err);
  // The final wait, run once by the run driver after the body and the stack outputs: waits for
  // the work group to drain, then for the counted calls to end, then refuses further counted
  // calls. Returns "waiting for RPCs: %w" around the first recorded error, or success.
  [[nodiscard]] Error wait();
  // Closes the engine connection, then the monitor connection, returning the first close error
  // (dropping a gRPC connection cannot fail). The clients are released, so the monitor accessor
  // answers null afterwards and log messages fail with "no engine to log to".
  // REQUIRES: called by the run driver after `wait` (or when the body never ran), when no
  // operation is using the monitor.
  [[nodiscard]] Error Close();

  // The monitor client (possibly a mock or a wrapper), or null when there is none.
  const std::shared_ptr<kestrorpc::ResourceMonitorClient>& monitor() const { return monitor_; }
  // The monitor to send calls to: `monitor()`, or, when there is none (no monitor was given, or
  // the context has closed), a client whose every call fails with "no resource monitor is
  // connected".
  std::shared_ptr<kestrorpc::ResourceMonitorClient> monitorClient() const;
  // The engine client (possibly a mock), or null when there is none.
  const std::shared_ptr<kestrorpc::EngineClient>& engine() const { return engine_; }
  // What the monitor supports, probed once at creation.
  bool keepResources() const { return keep_resources_; }
  bool keepOutputValues() const { return keep_output_values_; }
  bool supportsDeletedWith() const { return supports_deleted_with_; }
  bool supportsAliasSpecs() const { return supports_alias_specs_; }
  // The work group of every pending output and log message in flight of this context.
  const std::shared_ptr<workGroup>& join() const { return join_; }
  // The run information the context was made with.
  const RunInfo& info() const { return info_; }

  // The stack resource; null until the run driver has registered it.
  const std::shared_ptr<Resource>& stack() const { return stack_; }
  // Set once by the run driver before the body starts.
  void setStack(std::shared_ptr<Resource> stack) { stack_ = std::move(stack); }
  // The body's exports by name. Only the task that runs the body changes them, and only until
  // the body returns.
  std::map<std::string, Input>& exports() { return exports_; }
  const std::map<std::string, Input>& exports() const { return exports_; }

  // The registration, read, invoke, call and output operations are member functions defined
  // beside their own code; they use the fields below directly.

  // ---- Registration (register_resource.cc, prepare_inputs.cc) --------------------------------

  // Registers a custom or provider resource (or a component declared through this entry): fills
  // `resource`'s outputs once the monitor has answered. Returns at once; `props` is an argument
  // record, a map of inputs, or nothing. Errors are those of the declaration itself (empty type
  // or name, a provider type without "kestro:providers:", props of the wrong kind, a failing
  // transformation or alias, a call after completion); a failure of the registration rejects the
  // resource's outputs and fails the final wait.
  template <class R>
  [[nodiscard]] Error RegisterResource(
      std::string type, std::string name, Input props, const std::shared_ptr<R>& resource,
      std::vector<ResourceOption> options = {},
      std::source_location caller = std::source_location::current()) {
    return registerResource(std::move(type), std::move(name), std::move(props), resource,
                            DescriptionOf<R>(), false, std::move(options), caller);
  }
  // Registers a component with no inputs.
  template <class R>
  [[nodiscard]] Error RegisterComponentResource(
      std::string type, std::string name, const std::shared_ptr<R>& resource,
      std::vector<ResourceOption> options = {},
      std::source_location caller = std::source_location::current()) {
    return registerResource(std::move(type), std::move(name), Input(), resource, DescriptionOf<R>(),
                            false, std::move(options), caller);
  }
  // Registers a component that its provider constructs (remote).
  template <class R>
  [[nodiscard]] Error RegisterRemoteComponentResource(
      std::string type, std::string name, Input props, const std::shared_ptr<R>& resource,
      std::vector<ResourceOption> options = {},
      std::source_location caller = std::source_location::current()) {
    return registerResource(std::move(type), std::move(name), std::move(props), resource,
                            DescriptionOf<R>(), true, std::move(options), caller);
  }
  // The common road of the three; `resource_type` describes the resource's class (its output
  // fields), or is null for a bare state.
  [[nodiscard]] Error registerResource(std::string type, std::string name, Input props,
                                       std::shared_ptr<Resource> resource,
                                       const Type* resource_type, bool remote,
                                       std::vector<ResourceOption> options,
                                       std::source_location caller);

  // Appends a transformation to the stack's: it applies to every resource registered afterwards
  // below the stack. Always succeeds. Only from the program body.
  Error RegisterStackTransformation(ResourceTransformation t);

  // ---- Reads, invokes and method calls (read_resource.cc, invoke.cc, call.cc) ----

  // Adopts the existing resource of type `t` with the provider-assigned ID `id`: fills
  // `resource`'s outputs (as a registration would) from the state the engine reads through the
  // resource's provider. Returns at once; a task of its own waits for the ID, prepares the inputs
  // `props` (an argument record, a map of inputs, or nothing), sends `ReadResource` and resolves
  // the outputs. Errors are those of the declaration, in this order: an empty type ("resource type
  // argument cannot be empty"), an empty name, a missing ID ("resource ID is required for lookup
  // and cannot be empty"), props of the wrong kind, a failing transformation or alias, a
  // `DeletedWith` option the monitor does not support, a call after completion. A failure of the
  // read rejects the outputs and fails the final wait. An ID that turns out unknown (in a
  // preview) sends nothing and fails nothing: the outputs resolve as for an empty answer.
  //
  //   auto bucket = std::make_shared<Bucket>();
  //   Error err = ctx.ReadResource("aws:s3/bucket:Bucket", "logs", ID("logs-1234"), Input(),
  //                                bucket);
  template <class R>
  [[nodiscard]] Error ReadResource(std::string t, std::string name, IDInput id, Input props,
                                   const std::shared_ptr<R>& resource,
                                   std::vector<ResourceOption> options = {},
                                   std::source_location caller = std::source_location::current()) {
    static_assert(std::is_base_of_v<CustomResource, R>, "a read fills a custom resource");
    return readResource(std::move(t), std::move(name), std::move(id), std::move(props), resource,
                        DescriptionOf<R>(), std::move(options), caller);
  }
  // The untyped form; `resource_type` as for registerResource. REQUIRES: `resource` is not null.
  [[nodiscard]] Error readResource(std::string t, std::string name, IDInput id, Input props,
                                   std::shared_ptr<CustomResource> resource,
                                   const Type* resource_type, std::vector<ResourceOption> options,
                                   std::source_location caller);

  // Runs the provider function `tok` with the plain arguments `args` (a record or a map, or the
  // empty value for none; outputs are refused: apply them first) and fills `result` (a record or
  // a string-keyed map) from its answer. Blocks the caller until the engine has answered; counted
  // as an engine call meanwhile, but its failure is only returned, never recorded on the context.
  // Errors: "invoke token must not be empty", "result must be a pointer to a struct or map value"
  // (also for a null `result`), "marshaling arguments: %w", the call's own error unchanged, the
  // provider's failures combined ("1 error occurred: ..." with "<tok> invoke failed: <reason>
  // (<property>)" each), a decoding or filling error, and "unexpected secret result returned to
  // invoke call" (`result` may then be filled already). Call it from the body's thread or from an
  // applier, never from runtime task code.
  //
  //   GetRegionResult region;
  //   Error err = ctx.Invoke("aws:index/getRegion:getRegion", GetRegionArgs{}, &region,
  //                          {Provider(aws)});
  [[nodiscard]] Error Invoke(std::string tok, Value args, ValueRef result,
                             std::vector<InvokeOption> options = {});
  // The typed form: `args` is a plain value (a `Value` or an `Input` is taken as it stands).
  template <class A, class R>
  [[nodiscard]] Error Invoke(std::string tok, const A& args, R* result,
                             std::vector<InvokeOption> options = {}) {
    Value v;
    if constexpr (std::is_same_v<A, Value>) {
      v = args;
    } else if constexpr (std::is_same_v<A, Input>) {
      v = args.value();
    } else {
      v = Value::Of(args);
    }
    return Invoke(std::move(tok), std::move(v), ValueRef(TypeOf<R>(), result), std::move(options));
  }

  // Calls the method `tok` of `self` (a component, or null for a function-style call of a
  // provider) with `args` (an argument record, a map of inputs, or nothing) and returns at once a
  // new output of `output`'s type (the value itself only gives the type), which resolves from the
  // answer: known unless the answer holds unknowns, secret when any part of it is, depending on
  // the resources the answer names. A method call uses `self`'s provider, version and plug-in
  // download location; a function-style call the options' provider (or the one inherited from
  // their parent) for the token's package, version and location. The call waits on a task of its
  // own for `self`'s URN and the arguments. Errors returned: "call token must not be empty", a
  // call after completion. Later failures reject the output; those of the request, the call and
  // the provider's failures ("<tok> call failed: <reason> (<property>)", combined) also fail the
  // final wait, decoding and filling errors do not.
  //
  //   Result<ConfigurerAwsProviderResultOutput> out = ctx.Call(
  //       "metaprovider:index:Configurer/awsProvider", Input(),
  //       ConfigurerAwsProviderResultOutput(), configurer);
  template <class O>
  [[nodiscard]] Result<O> Call(std::string tok, Input args, const O& /*output*/,
                               std::shared_ptr<Resource> self,
                               std::vector<InvokeOption> options = {}) {
    static_assert(std::is_base_of_v<Output, O>, "a call resolves an output type");
    Result<Value> made =
        call(std::move(tok), std::move(args), TypeOf<O>(), std::move(self), std::move(options));
    if (!made.ok()) return made.error();
    return *made.value().As<O>();
  }
  // The untyped form: the new output of `output_type` as a Value.
  // REQUIRES: `output_type` is an output type.
  [[nodiscard]] Result<Value> call(std::string tok, Input args, const Type* output_type,
                                   std::shared_ptr<Resource> self,
                                   std::vector<InvokeOption> options);

  // `Call`, then blocks the caller until the output has settled and stores the first field of
  // the result record (the resource the method returns) in `*result`. Returns the error of
  // `Call`, the output's rejection, or, when the result is unknown, "Plain resource method %q
  // incorrectly returned an unknown Resource value. This is an error in the provider, please
  // report this to the provider developer." (with the token); `*result` is then left as it was.
  // Call it from the body's thread or from an applier (the wait marks itself as blocking).
  // REQUIRES: `output`'s element type is a record whose first field has type R; `result` is not
  // null (both checked before anything is sent).
  //
  //   std::shared_ptr<Resource> provider;
  //   Error err = ctx.CallReturnPlainResource("metaprovider:index:Configurer/awsProvider",
  //                                           Input(), ConfigurerAwsProviderResultOutput(),
  //                                           configurer, &provider);
  template <class O, class R>
  [[nodiscard]] Error CallReturnPlainResource(std::string tok, Input args, const O& /*output*/,
                                              std::shared_ptr<Resource> self, R* result,
                                              std::vector<InvokeOption> options = {}) {
    static_assert(std::is_base_of_v<Output, O>, "a call resolves an output type");
    return callReturnPlainResource(std::move(tok), std::move(args), TypeOf<O>(), std::move(self),
                                   ValueRef(TypeOf<R>(), result), std::move(options));
  }
  // The untyped form. REQUIRES: as for the typed form, with `result` of the first field's type.
  [[nodiscard]] Error callReturnPlainResource(std::string tok, Input args, const Type* output_type,
                                              std::shared_ptr<Resource> self, ValueRef result,
                                              std::vector<InvokeOption> options);

  // ---- Outputs and exports (resource_outputs.cc) ----------------------------------------------

  // Registers `outputs` as the outputs of `resource` (a component, or the stack). Counts the call,
  // then returns at once: a task of its own waits for the resource's URN and every output value,
  // encodes them and sends them; its failure is recorded and fails the final wait.
  // Fails only with "attempted illegal RPC after program completion".
  [[nodiscard]] Error RegisterResourceOutputs(std::shared_ptr<Resource> resource,
                                              std::map<std::string, Input> outputs);
  // Records an export of the stack (a later export of the same name replaces the earlier one).
  // Only from the task that runs the program body.
  void Export(const std::string& name, Input value);
  // A new output of any value in this context's work group, with its resolve and reject
  // functions; the final wait waits for it to settle.
  AnyOutputWithSettlers NewOutput();

 private:
  friend Result<std::unique_ptr<Context>> NewContext(const CallContext& ctx, RunInfo info);

  struct Parts;
  Context(const CallContext& ctx, RunInfo info, Parts parts);

  internal::Task<Error> registerResourceOutputsTask(std::shared_ptr<Resource> resource,
                                                    std::map<std::string, Input> outputs);

  // The description of a resource class R, or null for a bare state.
  template <class R>
  static const Type* DescriptionOf() {
    if constexpr (type_internal::Described<R>) {
      return TypeOf<R>();
    } else {
      return nullptr;
    }
  }

 public:
  // ---- Steps shared by registrations, reads and calls ------------------------------------------

  Result<std::map<std::string, std::shared_ptr<ProviderResource>>> mergeProviders(
      const std::string& type, const std::shared_ptr<Resource>& parent,
      const std::shared_ptr<ProviderResource>& provider,
      const std::map<std::string, std::shared_ptr<ProviderResource>>& providers);
  static std::shared_ptr<ProviderResource> getProvider(
      const std::string& type, const std::shared_ptr<ProviderResource>& provider,
      const std::map<std::string, std::shared_ptr<ProviderResource>>& providers);
  std::shared_ptr<internal::resourceState> makeResourceState(
      const std::string& type, const std::string& name, const std::shared_ptr<Resource>& resource,
      const Type* resource_type, std::map<std::string, std::shared_ptr<ProviderResource>> providers,
      std::shared_ptr<ProviderResource> provider, const std::string& version,
      const std::string& pluginDownloadURL, std::vector<URNOutput> aliases,
      std::vector<ResourceTransformation> transformations);
  internal::Task<Result<internal::resourceInputs>> prepareResourceInputs(
      std::shared_ptr<Resource> resource, Input props, std::string type, resourceOptions opts,
      internal::resourceState& state, bool remote, bool custom);
  internal::Task<Result<std::string>> resolveProviderReference(
      std::shared_ptr<ProviderResource> provider);
  void resolve(internal::resourceState& st, const Error& err,
               const internal::resourceInputs* inputs, const internal::registrationAnswer* answer);
  Result<TransformedRegistration> applyTransformations(const std::string& type,
                                                       const std::string& name, Input props,
                                                       const std::shared_ptr<Resource>& resource,
                                                       resourceOptions opts,
                                                       const std::vector<ResourceOption>& options);
  // A registration's or read's declaration after its options were applied: the props and
  // options its transformations left, its transformation list and its alias URN outputs.
  struct Declaration {
    Input props;
    resourceOptions opts;
    std::vector<ResourceTransformation> transformations;
    std::vector<URNOutput> aliases;
  };
  // The steps a registration and a read share on the caller's task: the stack stands in for a
  // missing parent (aliases still collapse against the parent the options name), the
  // transformations run, the aliases collapse ("failed to collapse alias to URN: %w").
  Result<Declaration> declareResource(const std::string& type, const std::string& name, Input props,
                                      const std::shared_ptr<Resource>& resource,
                                      resourceOptions opts,
                                      const std::vector<ResourceOption>& options);
  // Counts the call, merges and picks the providers, and creates the resource's state and
  // outputs. On failure nothing stays counted.
  Result<std::shared_ptr<internal::resourceState>> beginResourceState(
      const std::string& type, const std::string& name, const std::shared_ptr<Resource>& resource,
      const Type* resource_type, Declaration& declared);
  // Whether `props` is empty, a record or a string-keyed map (or an optional of either).
  static bool isRecordOrMap(const Input& props);
  // The lookup of an existing resource by URN (the invoke "kestro:kestro:getResource").
  internal::Task<Result<internal::registrationAnswer>> getResource(std::string urn);

  // Breaks the cycles between the resources registered in this context and their outputs, so
  // that nothing of the run outlives it. REQUIRES: after `wait`.
  void releaseResources();

 private:
  internal::Task<void> registrationTask(std::shared_ptr<internal::resourceState> st,
                                        std::shared_ptr<Resource> resource, Input props,
                                        std::string type, std::string name, resourceOptions opts,
                                        bool remote, bool custom,
                                        std::optional<kestrorpc::SourcePosition> position);
  kestrorpc::RegisterResourceRequest registrationRequest(
      const std::string& type, const std::string& name, bool custom, bool remote,
      const internal::resourceInputs& in,
      const std::optional<kestrorpc::SourcePosition>& position) const;
  void trackResource(const std::shared_ptr<Resource>& resource);

  std::mutex registered_mu_;
  std::vector<std::weak_ptr<Resource>> registered_;  // guarded by registered_mu_

 public:
  // How many registrations and reads may be on the wire at once (see internal/call_slots.h).
  static constexpr int kRegistrationsInFlight = 256;
  // The slots registrations and reads take before they send.
  internal::CallSlots& registrationSlots() { return registration_slots_; }

 private:
  internal::CallSlots registration_slots_{kRegistrationsInFlight};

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

// The sentence the provider-conflict warning ends with.
inline constexpr std::string_view kProviderConflictHelp =
    "See docs/providers.md in the Kestro SDK for details.";

// Whether every request carrying `acceptResources` sends it as false. Read once, on the first
// call (start-up makes it), from KESTRO_DISABLE_RESOURCE_REFERENCES in the process environment.
// It does not change `keepResources`.
[[nodiscard]] bool disableResourceReferences();

// The switch as `store` gives it: true when the variable is exactly "1" or "true" in any letter
// case; false otherwise (unset, empty, "0", "yes", ...).
[[nodiscard]] bool readDisableResourceReferences(const env::Store& store);

}  // namespace kestro

#endif  // KESTRO_KESTRO_CONTEXT_H_
