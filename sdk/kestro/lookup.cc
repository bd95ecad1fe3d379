// Looking a resource up by its URN: the invoke "kestro:kestro:getResource".
#include <utility>

#include "common/resource/plugin/marshal.h"
#include "common/util/logging/logging.h"
#include "kestro/context.h"
#include "kestro/internal/context_state.h"
#include "kestro/internal/registration.h"
#include "kestro/internal/rpc_await.h"

namespace kestro::internal {

namespace logging = util::logging;

namespace {
constexpr std::string_view kGetResource = "kestro:kestro:getResource";
}  // namespace

// Sends the URN as the single invoke argument, suspends until the monitor answers, then copies
// `urn`, `id` and `state` out of the returned struct. Marshaling, call and reported failures each
// end the task with an error before any field is read.
Task<Result<registrationAnswer>> ContextState::getResource(std::string urn) {
  resource::PropertyMap args{{"urn", resource::NewStringProperty(urn)}};
  const bool dry = DryRun();
  // Unknown values are kept in a dry run and rejected otherwise; the two flags are always
  // opposite.
  Result<google::protobuf::Struct> wire =
      resource::plugin::MarshalProperties(args, {.KeepUnknowns = dry,
                                                 .RejectUnknowns = !dry,
                                                 .KeepSecrets = true,
                                                 .KeepResources = keepResources()});
  if (!wire.ok()) co_return Errorf("marshaling arguments: %w", wire.error());

  logging::V(9).Infof("Invoke(%s, #args=%d): RPC call being made synchronously", kGetResource,
                      args.size());
  kestrorpc::ResourceInvokeRequest request;
  request.set_tok(std::string(kGetResource));
  *request.mutable_args() = std::move(wire).value();
  request.set_acceptresources(!disableResourceReferences());
  std::shared_ptr<kestrorpc::ResourceMonitorClient> monitor = monitorClient();
  // The callback captures by reference, which holds because `monitor` and `request` live in this
  // coroutine's frame while it is suspended. The local `monitor` also keeps the client alive until
  // the answer arrives.
  Result<kestrorpc::InvokeResponse> r = co_await AwaitRpc<kestrorpc::InvokeResponse>(
      [&](kestrorpc::Callback<kestrorpc::InvokeResponse> done) {
        monitor->Invoke(ctx_, std::move(request), std::move(done));
      });
  if (!r.ok()) co_return Errorf("invoke(%s, ...): error: %v", kGetResource, r.error());
  kestrorpc::InvokeResponse& resp = r.value();
  // A call that succeeded can still carry failures, so `r.ok()` alone is not enough. Two failures
  // become two errors, combined into one result.
  if (resp.failures_size() > 0) {
    logging::V(9).Infof("Invoke(%s, ...): success: w/ %d failures", kGetResource,
                        resp.failures_size());
    std::vector<Error> failures;
    for (const auto& f : resp.failures()) {
      failures.push_back(
          Errorf("%s invoke failed: %s (%s)", kGetResource, f.reason(), f.property()));
    }
    co_return AppendErrors(Error(), failures);
  }
  registrationAnswer answer;
  // With no return struct in the response, the mutable accessor creates an empty one, and the
  // lookups below find nothing.
  auto& fields = *resp.mutable_return_()->mutable_fields();
  // A missing or non-string field is not an error: `answer.urn` keeps its default.
  if (auto it = fields.find("urn"); it != fields.end() && it->second.has_string_value()) {
    answer.urn = it->second.string_value();
  }
  if (auto it = fields.find("id"); it != fields.end() && it->second.has_string_value()) {
    answer.id = it->second.string_value();
  }
  if (auto it = fields.find("state"); it != fields.end() && it->second.has_struct_value()) {
    answer.setObject(std::move(*it->second.mutable_struct_value()));
  }
  co_return answer;
}

}  // namespace kestro::internal
