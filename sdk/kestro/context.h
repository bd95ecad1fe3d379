// The context of a run: the one object through which every operation of the program body goes.
//
// A context holds the run information, the connections to the resource monitor and the engine,
// the stack resource and the exports, the engine log, and the accounting that lets the run driver
// wait, at the end, for every counted engine call and every pending output before the process
// exits. This header shows what a program body or a binding calls; the machinery behind it is
// internal.
//
// Lifecycle: open from `NewContext` until the run driver's final wait; then completed (every
// counted call is refused with "attempted illegal RPC after program completion", while log
// messages still go out); `Close` ends the life of the connections. `Run` owns the context; the
// body gets a `Context&`. Closing or destroying a context first waits until no registration, read,
// method call or output registration of this context is still outstanding.
//
// Example (a body):
//   kestro::Error body(kestro::Context& ctx) {
//     auto bucket = std::make_shared<Bucket>();
//     if (kestro::Error err = ctx.RegisterResource("aws:s3/bucket:Bucket", "logs",
//                                                  BucketArgs{}, bucket)) {
//       return err;
//     }
//     ctx.Export("bucketID", bucket->ID());
//     return kestro::Error();
//   }
//
// Thread rules: the body's operations run on the body's thread; registrations, reads, calls and
// outputs may also be declared from appliers. `Export` and `RegisterStackTransformation` only from
// the body's thread.
#ifndef KESTRO_KESTRO_CONTEXT_H_
#define KESTRO_KESTRO_CONTEXT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro/any_output.h"
#include "kestro/log.h"
#include "kestro/output.h"
#include "kestro/resource.h"
#include "kestro/resource_options.h"
#include "kestro/run_info.h"
#include "kestro_runtime_export.h"

namespace kestro {

class Context;

namespace internal {
class ContextState;
KESTRO_RUNTIME_EXPORT ContextState& stateOf(Context& ctx);
KESTRO_RUNTIME_EXPORT const ContextState& stateOf(const Context& ctx);
}  // namespace internal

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
[[nodiscard]] KESTRO_RUNTIME_EXPORT Result<std::unique_ptr<Context>> NewContext(
    const CallContext& ctx, RunInfo info);

// The context of a run (see the top of this file): what a program body and the bindings call.
class KESTRO_RUNTIME_EXPORT Context {
 public:
  // One context per run, never copied.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  // Waits until no counted call of this context is outstanding (their tasks use the context),
  // then breaks the cycles between the resources registered in it and their outputs.
  ~Context();

  // The base call context passed to every engine call and log message. (The accessor cannot be
  // called `Context`: that is the class's own name.)
  const CallContext& callContext() const;
  // The organization, or "organization" when the run has none.
  std::string Organization() const;
  // The project's name.
  const std::string& Project() const;
  // The stack's name.
  const std::string& Stack() const;
  // The parallelism the run information gives (KESTRO_PARALLEL).
  int64_t Parallel() const;
  // Whether this run is a preview (nothing is changed).
  bool DryRun() const;
  // Whether the monitor client is the mock monitor itself (a wrapped mock is not).
  bool RunningWithMocks() const;

  // The configuration value under exactly `key` (no namespace is added), or nothing.
  std::optional<std::string> GetConfig(std::string_view key) const;
  // Whether exactly `key` is one of the secret configuration keys.
  bool IsConfigSecret(std::string_view key) const;

  // The engine log (see log.h).
  kestro::Log& Log();

  // Waits until no counted call of this context is outstanding, refuses further ones, then closes
  // the engine connection and the monitor connection, returning the first close error (dropping
  // a gRPC connection cannot fail). Log messages fail with "no engine to log to" afterwards.
  // The run driver calls it after its final wait.
  [[nodiscard]] Error Close();

  // ---- Registration ----------------------------------------------------------------------------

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
    return declareRegistration(std::move(type), std::move(name), std::move(props), resource,
                               DescriptionOf<R>(), false, std::move(options), caller);
  }
  // Registers a component with no inputs.
  template <class R>
  [[nodiscard]] Error RegisterComponentResource(
      std::string type, std::string name, const std::shared_ptr<R>& resource,
      std::vector<ResourceOption> options = {},
      std::source_location caller = std::source_location::current()) {
    return declareRegistration(std::move(type), std::move(name), Input(), resource,
                               DescriptionOf<R>(), false, std::move(options), caller);
  }
  // Registers a component that its provider constructs (remote).
  template <class R>
  [[nodiscard]] Error RegisterRemoteComponentResource(
      std::string type, std::string name, Input props, const std::shared_ptr<R>& resource,
      std::vector<ResourceOption> options = {},
      std::source_location caller = std::source_location::current()) {
    return declareRegistration(std::move(type), std::move(name), std::move(props), resource,
                               DescriptionOf<R>(), true, std::move(options), caller);
  }
  // Appends a transformation to the stack's: it applies to every resource registered afterwards
  // below the stack. Always succeeds. Only from the program body.
  Error RegisterStackTransformation(ResourceTransformation t);

  // ---- Reads, invokes and method calls ---------------------------------------------------------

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
    return declareRead(std::move(t), std::move(name), std::move(id), std::move(props), resource,
                       DescriptionOf<R>(), std::move(options), caller);
  }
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
    Result<Value> made = startCall(std::move(tok), std::move(args), TypeOf<O>(), std::move(self),
                                   std::move(options));
    if (!made.ok()) return made.error();
    return *made.value().As<O>();
  }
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
    return callForResource(std::move(tok), std::move(args), TypeOf<O>(), std::move(self),
                           ValueRef(TypeOf<R>(), result), std::move(options));
  }
  // ---- Outputs and exports ----------------------------------------------------------------------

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
  friend internal::ContextState& internal::stateOf(Context& ctx);
  friend const internal::ContextState& internal::stateOf(const Context& ctx);

  Context() = default;

  // The untyped roads of the templates above; `resource_type` describes the resource's class
  // (its output fields), or is null for a bare state.
  [[nodiscard]] Error declareRegistration(std::string type, std::string name, Input props,
                                          std::shared_ptr<Resource> resource,
                                          const Type* resource_type, bool remote,
                                          std::vector<ResourceOption> options,
                                          std::source_location caller);
  [[nodiscard]] Error declareRead(std::string t, std::string name, IDInput id, Input props,
                                  std::shared_ptr<CustomResource> resource,
                                  const Type* resource_type, std::vector<ResourceOption> options,
                                  std::source_location caller);
  [[nodiscard]] Result<Value> startCall(std::string tok, Input args, const Type* output_type,
                                        std::shared_ptr<Resource> self,
                                        std::vector<InvokeOption> options);
  [[nodiscard]] Error callForResource(std::string tok, Input args, const Type* output_type,
                                      std::shared_ptr<Resource> self, ValueRef result,
                                      std::vector<InvokeOption> options);

  // The description of a resource class R, or null for a bare state.
  template <class R>
  static const Type* DescriptionOf() {
    if constexpr (type_internal::Described<R>) {
      return TypeOf<R>();
    } else {
      return nullptr;
    }
  }

  std::shared_ptr<internal::ContextState> state_;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_CONTEXT_H_
