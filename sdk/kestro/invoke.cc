// Invokes: running a provider function through the engine and filling a plain result from its
// answer.
//
// The caller blocks for the whole invoke. The work itself (waiting for the provider's reference,
// marshalling, the call) runs as a task that the caller waits for, so the call on the wire never
// pins a thread of the pool; a caller that is itself a pool worker (an applier) waits in a
// blocking region, so the pool can run the task meanwhile.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/unmarshal.h"
#include "common/tokens/tokens.h"
#include "common/util/logging/logging.h"
#include "kestro/context.h"
#include "kestro/internal/context_state.h"
#include "kestro/internal/rpc_await.h"
#include "kestro/marshal_inputs.h"
#include "kestro/unmarshal_output.h"

namespace kestro::internal {

namespace logging = util::logging;

namespace {

// Everything of an invoke after the call was counted; its error is the invoke's.
Task<Error> InvokeTask(ContextState* ctx, std::string tok, Value args, ValueRef result,
                       InvokeOptions opts) {
  Result<std::map<std::string, std::shared_ptr<ProviderResource>>> providers =
      ctx->mergeProviders(tok, opts.Parent, opts.Provider, {});
  if (!providers.ok()) co_return providers.error();
  std::string provider_ref;
  const std::string pkg(std::string_view(tokens::PackageOfType(tok)));
  if (auto it = providers.value().find(pkg); it != providers.value().end() && it->second) {
    Result<std::string> ref = co_await ctx->resolveProviderReference(it->second);
    if (!ref.ok()) co_return ref.error();
    provider_ref = std::move(ref).value();
  }

  // Arguments are plain values: an output among them is an error, not something to wait for.
  MarshalledInput m = co_await marshalInputImpl(std::move(args), AnyType(), /*await=*/false,
                                                /*skip_input_check=*/false);
  if (m.err) co_return Errorf("marshaling arguments: %w", m.err);
  resource::PropertyMap props;
  if (m.value.IsObject()) props = m.value.ObjectValue();

  const bool dry = ctx->DryRun();
  Result<google::protobuf::Struct> wire =
      resource::plugin::MarshalProperties(props, {.KeepUnknowns = dry,
                                                  .RejectUnknowns = !dry,
                                                  .KeepSecrets = true,
                                                  .KeepResources = ctx->keepResources()});
  if (!wire.ok()) co_return Errorf("marshaling arguments: %w", wire.error());

  logging::V(9).Infof("Invoke(%s, #args=%d): RPC call being made synchronously", tok, props.size());
  kestrorpc::ResourceInvokeRequest request;
  request.set_tok(tok);
  *request.mutable_args() = std::move(wire).value();
  request.set_provider(provider_ref);
  request.set_version(opts.Version);
  request.set_plugindownloadurl(opts.PluginDownloadURL);
  request.set_acceptresources(!disableResourceReferences());
  std::shared_ptr<kestrorpc::ResourceMonitorClient> monitor = ctx->monitorClient();
  Result<kestrorpc::InvokeResponse> r = co_await AwaitRpc<kestrorpc::InvokeResponse>(
      [&](kestrorpc::Callback<kestrorpc::InvokeResponse> done) {
        monitor->Invoke(ctx->callContext(), std::move(request), std::move(done));
      });
  if (!r.ok()) {
    logging::V(9).Infof("Invoke(%s, ...): error: %v", tok, r.error());
    co_return r.error();
  }
  const kestrorpc::InvokeResponse& resp = r.value();
  if (resp.failures_size() > 0) {
    logging::V(9).Infof("Invoke(%s, ...): success: w/ %d failures", tok, resp.failures_size());
    std::vector<Error> failures;
    for (const kestrorpc::CheckFailure& f : resp.failures()) {
      failures.push_back(Errorf("%s invoke failed: %s (%s)", tok, f.reason(), f.property()));
    }
    co_return AppendErrors(Error(), failures);
  }

  Result<resource::PropertyMap> decoded = resource::plugin::UnmarshalProperties(
      &resp.return_(),
      {.KeepUnknowns = dry, .RejectUnknowns = !dry, .KeepSecrets = true, .KeepResources = true});
  if (!decoded.ok()) co_return decoded.error();
  const size_t outs = decoded.value().size();
  Result<bool> secret =
      unmarshalOutput(ctx->context(), resource::PropertyValue(std::move(decoded).value()), result);
  if (!secret.ok()) co_return secret.error();
  // A plain result has no way to carry the secret flag on to what the program does with it.
  if (secret.value()) co_return NewError("unexpected secret result returned to invoke call");
  logging::V(9).Infof("Invoke(%s, ...): success: w/ %d outs (err=%v)", tok, outs, Error());
  co_return Error();
}

}  // namespace

Error ContextState::runInvoke(std::string tok, Value args, ValueRef result,
                              std::vector<InvokeOption> options) {
  if (tok.empty()) return NewError("invoke token must not be empty");
  if (!result.valid() ||
      (result.type()->kind() != Kind::kRecord && result.type()->kind() != Kind::kMap)) {
    return NewError("result must be a pointer to a struct or map value");
  }
  InvokeOptions opts = applyInvokeOptions(options);

  Result<CountedCall> call = beginCall();
  if (!call.ok()) return call.error();
  // The failure goes to the caller only; the call ends without recording it.
  return RunSync(InvokeTask(this, std::move(tok), std::move(args), result, std::move(opts)));
}

}  // namespace kestro::internal

namespace kestro {

Error Context::Invoke(std::string tok, Value args, ValueRef result,
                      std::vector<InvokeOption> options) {
  return state_->runInvoke(std::move(tok), std::move(args), result, std::move(options));
}

}  // namespace kestro
