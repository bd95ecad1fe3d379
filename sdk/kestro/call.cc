// Method calls: running a method of a component (or a provider function that takes resources)
// inside the provider that implements it, with the result as an output or as a plain resource.
//
// `call` counts the call and returns a new output at once; the call's task waits for the
// component's URN and the arguments, sends Call, and settles the output exactly once, in its
// finishing step, whatever happened before.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/unmarshal.h"
#include "common/tokens/tokens.h"
#include "common/util/contract/contract.h"
#include "common/util/logging/logging.h"
#include "kestro/context.h"
#include "kestro/convert.h"
#include "kestro/dependency_resource.h"
#include "kestro/internal/await_name.h"
#include "kestro/internal/context_state.h"
#include "kestro/internal/rpc_await.h"
#include "kestro/marshal_inputs.h"
#include "kestro/unmarshal_output.h"

namespace kestro::internal {

namespace contract = util::contract;
namespace logging = util::logging;

namespace {

constexpr std::string_view kSelfKey = "__self__";

// The request of a call: provider, arguments (with `self` under "__self__") and the URNs each
// argument depends on.
Task<Result<kestrorpc::CallRequest>> PrepareCallRequest(ContextState* ctx, std::string tok,
                                                        Input args, std::shared_ptr<Resource> self,
                                                        InvokeOptions opts) {
  // A method runs in the provider its component was registered with; a function-style call
  // chooses one from the options.
  std::shared_ptr<ProviderResource> provider;
  std::string version;
  std::string plugin_download_url;
  if (self) {
    provider = self->getProvider();
    version = self->getVersion();
    plugin_download_url = self->getPluginDownloadURL();
  } else {
    Result<std::map<std::string, std::shared_ptr<ProviderResource>>> providers =
        ctx->mergeProviders(tok, opts.Parent, opts.Provider, {});
    if (!providers.ok()) co_return providers.error();
    const std::string pkg(std::string_view(tokens::PackageOfType(tok)));
    if (auto it = providers.value().find(pkg); it != providers.value().end()) {
      provider = it->second;
    }
    version = opts.Version;
    plugin_download_url = opts.PluginDownloadURL;
  }
  std::string provider_ref;
  if (provider) {
    Result<std::string> ref = co_await ctx->resolveProviderReference(provider);
    if (!ref.ok()) co_return ref.error();
    provider_ref = std::move(ref).value();
  }

  MarshalledInputs m = co_await marshalInputs(args.value());
  if (m.err) co_return Errorf("marshaling args: %w", m.err);

  if (self) {
    // Waits for self's URN: a method runs only once its component's registration has answered.
    MarshalledInput s = co_await marshalInputImpl(Value::Of(self), AnyType(), /*await=*/true,
                                                  /*skip_input_check=*/false);
    if (s.err) co_return Errorf("marshaling __self__: %w", s.err);
    std::vector<URN> self_deps;
    for (const std::shared_ptr<Resource>& dep : s.deps) {
      AwaitedName urn = co_await awaitName(dep->URN(), CallContext::Background());
      if (urn.err) co_return urn.err;
      self_deps.emplace_back(std::move(urn.text));
    }
    m.props[std::string(kSelfKey)] = std::move(s.value);
    m.propertyDeps[std::string(kSelfKey)] = std::move(self_deps);
  }

  const bool dry = ctx->DryRun();
  Result<google::protobuf::Struct> wire =
      resource::plugin::MarshalProperties(m.props, {.KeepUnknowns = dry,
                                                    .RejectUnknowns = !dry,
                                                    .KeepSecrets = true,
                                                    .KeepResources = ctx->keepResources(),
                                                    .KeepOutputValues = ctx->keepOutputValues()});
  if (!wire.ok()) co_return Errorf("marshaling args: %w", wire.error());

  kestrorpc::CallRequest request;
  request.set_tok(tok);
  *request.mutable_args() = std::move(wire).value();
  for (const auto& [prop, urns] : m.propertyDeps) {
    std::vector<std::string> sorted;
    sorted.reserve(urns.size());
    for (const URN& u : urns) sorted.emplace_back(std::string_view(u));
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    auto& deps = (*request.mutable_argdependencies())[prop];
    for (std::string& u : sorted) deps.add_urns(std::move(u));
  }
  request.set_provider(provider_ref);
  request.set_version(version);
  request.set_plugindownloadurl(plugin_download_url);
  co_return request;
}

// The call's task: builds and sends the request, then settles `out` and ends the counted call.
Task<void> CallTask(CountedCall call, std::shared_ptr<OutputState> out, std::string tok, Input args,
                    std::shared_ptr<Resource> self, InvokeOptions opts) {
  ContextState* ctx = &call.state();
  Error err;
  google::protobuf::Struct ret;
  Dependencies deps;

  Result<kestrorpc::CallRequest> request =
      co_await PrepareCallRequest(ctx, tok, std::move(args), std::move(self), std::move(opts));
  if (!request.ok()) {
    err = request.error();
  } else {
    logging::V(9).Infof("Call(%s, ...): task started, RPC call being made", tok);
    kestrorpc::CallRequest req = std::move(request).value();
    std::shared_ptr<kestrorpc::ResourceMonitorClient> monitor = ctx->monitorClient();
    Result<kestrorpc::CallResponse> r = co_await AwaitRpc<kestrorpc::CallResponse>(
        [&](kestrorpc::Callback<kestrorpc::CallResponse> done) {
          monitor->Call(ctx->callContext(), std::move(req), std::move(done));
        });
    if (!r.ok()) {
      logging::V(9).Infof("Call(%s, ...): error: %v", tok, r.error());
      err = r.error();
    } else {
      const kestrorpc::CallResponse& resp = r.value();
      if (resp.failures_size() > 0) {
        logging::V(9).Infof("Call(%s, ...): success: w/ %d failures", tok, resp.failures_size());
        std::vector<Error> failures;
        for (const kestrorpc::CheckFailure& f : resp.failures()) {
          failures.push_back(Errorf("%s call failed: %s (%s)", tok, f.reason(), f.property()));
        }
        err = AppendErrors(Error(), failures);
      }
      ret = resp.return_();
      std::set<std::string> urns;
      for (const auto& [prop, d] : resp.returndependencies()) {
        urns.insert(d.urns().begin(), d.urns().end());
      }
      for (const std::string& urn : urns) {
        deps.push_back(newDependencyResource(ctx->join(), URN(urn)));
      }
    }
  }

  // The finishing step. Only the errors of the request, the call and the provider's failures go
  // to the context; decoding and filling errors reject the output alone.
  const Error call_err = err;
  const bool dry = ctx->DryRun();
  resource::PropertyMap decoded;
  if (!err) {
    Result<resource::PropertyMap> d = resource::plugin::UnmarshalProperties(
        &ret,
        {.KeepUnknowns = dry, .RejectUnknowns = !dry, .KeepSecrets = true, .KeepResources = true});
    if (d.ok()) {
      decoded = std::move(d).value();
    } else {
      err = d.error();
    }
  }
  if (err) {
    logging::V(9).Infof("Call(%s, ...): success: w/ unmarshal error: %v", tok, err);
    out->reject(err);
  } else {
    bool known = true;
    for (const auto& [key, v] : decoded) known = known && !v.ContainsUnknowns();
    const size_t outs = decoded.size();
    Value dest = Value::Zero(out->elementType());
    Result<bool> secret = unmarshalOutput(
        ctx->context(), resource::PropertyValue(std::move(decoded)), dest.MutableRef());
    Error fill_err;
    if (secret.ok()) {
      out->resolve(std::move(dest), known, secret.value(), std::move(deps));
    } else {
      fill_err = secret.error();
      out->reject(fill_err);
    }
    logging::V(9).Infof("Call(%s, ...): success: w/ %d outs (err=%v)", tok, outs, fill_err);
  }
  call.End(call_err);
}

}  // namespace

Result<Value> ContextState::startCall(std::string tok, Input args, const Type* output_type,
                                      std::shared_ptr<Resource> self,
                                      std::vector<InvokeOption> options) {
  if (tok.empty()) return NewError("call token must not be empty");
  Value output = newOutput(join_, output_type, {});
  std::shared_ptr<OutputState> state = getOutputState(output);
  InvokeOptions opts = applyInvokeOptions(options);
  Result<CountedCall> call = beginCall();
  if (!call.ok()) {
    // Nobody will see this output: settle it so that it does not stay counted in the work group.
    state->reject(call.error());
    return call.error();
  }
  Spawn(CallTask(std::move(call).value(), std::move(state), std::move(tok), std::move(args),
                 std::move(self), std::move(opts)));
  return output;
}

Error ContextState::callForResource(std::string tok, Input args, const Type* output_type,
                                    std::shared_ptr<Resource> self, ValueRef result,
                                    std::vector<InvokeOption> options) {
  const Type* element = output_type->ElementType();
  contract::Requiref(
      element != nullptr && element->kind() == Kind::kRecord && !element->fields().empty(),
      "output", "the result of %v must be a record whose first field is the resource", output_type);
  const Field& first = element->fields()[0];
  contract::Requiref(result.valid() && result.type() == first.type_desc(), "result",
                     "the result place must be a %v", first.type_desc());

  std::string token = tok;
  Result<Value> made =
      startCall(std::move(tok), std::move(args), output_type, std::move(self), std::move(options));
  if (!made.ok()) return made.error();
  // Blocks (in a blocking region) until the call's task has settled the output.
  Awaited a = awaitWithContext(ctx_, Output(getOutputState(made.value())));
  if (a.err) return a.err;
  if (!a.known) {
    return Errorf(
        "Plain resource method %q incorrectly returned an unknown Resource value. This is an error "
        "in the provider, please report this to the provider developer.",
        token);
  }
  if (a.value.type() == element) {
    void* record = const_cast<void*>(a.value.data());
    result.type()->ops().assign(result.data(), first.access(record));
  }
  return Error();
}

}  // namespace kestro::internal

namespace kestro {

Result<Value> Context::startCall(std::string tok, Input args, const Type* output_type,
                                 std::shared_ptr<Resource> self,
                                 std::vector<InvokeOption> options) {
  return state_->startCall(std::move(tok), std::move(args), output_type, std::move(self),
                           std::move(options));
}

Error Context::callForResource(std::string tok, Input args, const Type* output_type,
                               std::shared_ptr<Resource> self, ValueRef result,
                               std::vector<InvokeOption> options) {
  return state_->callForResource(std::move(tok), std::move(args), output_type, std::move(self),
                                 result, std::move(options));
}

}  // namespace kestro
