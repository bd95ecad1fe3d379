// Outputs of resources and the stack's exports: RegisterResourceOutputs, Export, NewOutput.
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "common/resource/plugin/marshal.h"
#include "common/util/logging/logging.h"
#include "kestro/any_output.h"
#include "kestro/context.h"
#include "kestro/internal/await_name.h"
#include "kestro/internal/context_state.h"
#include "kestro/internal/rpc_await.h"
#include "kestro/internal/task.h"
#include "kestro/marshal_inputs.h"
#include "kestro/resource.h"

namespace kestro {

namespace logging = util::logging;

namespace {

// The URN of `res`, awaited without a deadline.
internal::Task<Result<std::string>> AwaitResourceURN(std::shared_ptr<Resource> res) {
  URNOutput urn = res->URN();
  // A resource whose URN is still the null output has no state to wait on, so it gives an error
  // here instead of reaching the await.
  if (!urn.getState()) co_return NewError("resource has not been registered");
  internal::AwaitedName a = co_await internal::awaitName(urn, CallContext::Background());
  if (a.err) co_return a.err;
  co_return a.text;
}

}  // namespace

namespace internal {

// Works in sequence: waits for the URN, marshals the map, converts it to wire form, then makes one
// RPC. A failure in an earlier step returns its error before the request is sent.
Task<Error> ContextState::registerOutputsTask(std::shared_ptr<Resource> resource,
                                              std::map<std::string, Input> outputs) {
  Result<std::string> urn = co_await AwaitResourceURN(std::move(resource));
  if (!urn.ok()) co_return urn.error();

  // As the input map type, whose element is a map of any values.
  MarshalledInput m =
      co_await marshalInputImpl(Value::Of(Map(std::make_move_iterator(outputs.begin()),
                                              std::make_move_iterator(outputs.end()))),
                                AnyType(), true, false);
  if (m.err) co_return m.err;
  // The marshalled map itself, not a copy of it.
  static const resource::PropertyMap kNoOutputs;
  // The reference points into `m`, which lives in the coroutine frame until the end, or at the
  // static empty map. A marshalled value that is not an object is thus sent as no outputs.
  const resource::PropertyMap& props = m.value.IsObject() ? m.value.ObjectValue() : kNoOutputs;

  // Unknown values pass only in a dry run: there KeepUnknowns is true and RejectUnknowns false,
  // and otherwise the two swap.
  Result<google::protobuf::Struct> wire =
      resource::plugin::MarshalProperties(props, {.KeepUnknowns = DryRun(),
                                                  .RejectUnknowns = !DryRun(),
                                                  .KeepSecrets = true,
                                                  .KeepResources = keepResources()});
  if (!wire.ok()) co_return wire.error();

  logging::V(9).Infof("RegisterResourceOutputs(%s): RPC call being made", urn.value());
  kestrorpc::RegisterResourceOutputsRequest request;
  request.set_urn(urn.value());
  *request.mutable_outputs() = std::move(wire).value();
  // This local handle keeps the client alive while the coroutine is suspended in the call.
  std::shared_ptr<kestrorpc::ResourceMonitorClient> monitor = monitorClient();
  Result<google::protobuf::Empty> r = co_await internal::AwaitRpc<google::protobuf::Empty>(
      [&](kestrorpc::Callback<google::protobuf::Empty> done) {
        // Capturing by reference works because the captured locals sit in the suspended frame.
        // `request` is moved from here, so later code must read `urn` instead.
        monitor->RegisterResourceOutputs(ctx_, std::move(request), std::move(done));
      });
  Error err = r.ok() ? Error() : r.error();
  logging::V(9).Infof("RegisterResourceOutputs(%s): %v", urn.value(), err);
  co_return err;
}

// Returns an error only when the call cannot begin; what fails later is reported through
// `call.End`.
Error ContextState::registerOutputs(std::shared_ptr<Resource> resource,
                                    std::map<std::string, Input> outputs) {
  Result<CountedCall> call = beginCall();
  if (!call.ok()) return call.error();
  // The lambda captures nothing and takes its data as parameters, which move into the coroutine
  // frame. Captures would live in the temporary closure, gone once this statement ends.
  Spawn([](CountedCall call, std::shared_ptr<Resource> res,
           std::map<std::string, Input> outs) -> Task<void> {
    Error err = co_await call.state().registerOutputsTask(std::move(res), std::move(outs));
    call.End(std::move(err));
  }(std::move(call).value(), std::move(resource), std::move(outputs)));
  return Error();
}

}  // namespace internal

Error Context::RegisterResourceOutputs(std::shared_ptr<Resource> resource,
                                       std::map<std::string, Input> outputs) {
  return state_->registerOutputs(std::move(resource), std::move(outputs));
}

void Context::Export(const std::string& name, Input value) {
  // Exporting the same name again replaces the earlier value.
  state_->exports()[name] = std::move(value);
}

AnyOutputWithSettlers Context::NewOutput() { return newAnyOutput(state_->join()); }

}  // namespace kestro
