// Reading an existing resource: adopting the state of a resource by its provider-assigned ID.
//
// The caller's side checks the declaration, applies options and transformations, collapses the
// aliases, counts the call and creates the resource's outputs, exactly as a registration does;
// the read's own task waits for the ID and the inputs, sends ReadResource and resolves the
// outputs from the answer.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/util/contract/contract.h"
#include "common/util/logging/logging.h"
#include "kestro/aliases.h"
#include "kestro/context.h"
#include "kestro/convert.h"
#include "kestro/internal/await_name.h"
#include "kestro/internal/context_state.h"
#include "kestro/internal/registration.h"
#include "kestro/internal/rpc_await.h"
#include "kestro/source_position.h"

namespace kestro::internal {

namespace logging = util::logging;

namespace {

// The read's task: waits for the ID, prepares the inputs, sends the request and resolves the
// outputs; every path ends by resolving them and ending the counted call.
Task<void> ReadTask(CountedCall call, std::shared_ptr<registrationState> st,
                    std::shared_ptr<Resource> resource, IDInput id, Input props, std::string type,
                    std::string name, resourceOptions opts,
                    std::optional<kestrorpc::SourcePosition> position) {
  ContextState* ctx = &call.state();
  Error err;
  resourceInputs inputs;
  bool prepared = false;
  registrationAnswer answer;

  AwaitedName awaited = co_await awaitName(id.ToIDOutput(), CallContext::Background());
  if (awaited.err) {
    err = awaited.err;
  } else if (awaited.known) {
    answer.id = awaited.text;
    Error failed = co_await ctx->prepareResourceInputs(resource, props, type, opts, *st,
                                                       /*remote=*/false, /*custom=*/true, inputs);
    Result<google::protobuf::Struct> wire = failed ? Result<google::protobuf::Struct>(failed)
                                                   : ctx->wireProperties(inputs, /*remote=*/false);
    if (!wire.ok()) {
      err = wire.error();
    } else {
      prepared = true;
      logging::V(9).Infof("ReadResource(%s, %s): task started, RPC call being made", type, name);
      kestrorpc::ReadResourceRequest request;
      request.set_id(answer.id);
      request.set_type(type);
      request.set_name(name);
      request.set_parent(inputs.parent);
      *request.mutable_properties() = std::move(wire).value();
      request.set_provider(inputs.provider);
      request.set_acceptsecrets(true);
      if (inputs.rare) {
        for (const std::string& s : inputs.rare->additionalSecretOutputs) {
          request.add_additionalsecretoutputs(s);
        }
      }
      request.set_acceptresources(!disableResourceReferences());
      if (position) *request.mutable_sourceposition() = *position;

      std::shared_ptr<kestrorpc::ResourceMonitorClient> monitor = ctx->monitorClient();
      CallSlots::Slot slot = co_await ctx->registrationSlots().Acquire();
      Result<kestrorpc::ReadResourceResponse> r =
          co_await AwaitRpc<kestrorpc::ReadResourceResponse>(
              [&](kestrorpc::Callback<kestrorpc::ReadResourceResponse> done) {
                monitor->ReadResource(ctx->callContext(), std::move(request), std::move(done));
              });
      slot.Reset();
      if (!r.ok()) {
        logging::V(9).Infof("ReadResource(%s, %s): error: %v", type, name, r.error());
        err = r.error();
      } else {
        logging::V(9).Infof("ReadResource(%s, %s): success: %s %s ...", type, name, r.value().urn(),
                            answer.id);
        answer.urn = r.value().urn();
        if (r.value().has_properties()) {
          answer.setObject(std::move(*r.value().mutable_properties()));
        }
      }
    }
  }

  // The outputs settle first, then the call ends with the error that failed the read (the
  // call's, or the answer's that cannot be decoded); nothing of the context is touched after.
  call.End(ctx->resolve(*st, err, prepared ? &inputs : nullptr, err ? nullptr : &answer));
}

}  // namespace

Error ContextState::declareRead(std::string t, std::string name, IDInput id, Input props,
                                std::shared_ptr<CustomResource> resource, const Type* resource_type,
                                std::vector<ResourceOption> options, std::source_location caller) {
  util::contract::Requiref(resource != nullptr, "resource", "a read needs a resource to fill");
  if (t.empty()) return NewError("resource type argument cannot be empty");
  if (name.empty()) return NewError("resource name argument (for URN creation) cannot be empty");
  if (id.empty()) return NewError("resource ID is required for lookup and cannot be empty");
  if (!isRecordOrMap(props)) {
    return NewError("props must be a struct or map or a pointer to a struct or map");
  }

  resourceOptions opts = applyResourceOptions(options);
  std::shared_ptr<Resource> res = resource;
  Result<Declaration> declared =
      declareResource(t, name, std::move(props), res, std::move(opts), options);
  if (!declared.ok()) return declared.error();
  if (declared.value().opts.DeletedWith && !supportsDeletedWith()) {
    return NewError(
        "the Kestro CLI does not support the DeletedWith option. Please update the Kestro CLI");
  }
  Result<Begun> begun = beginResourceState(t, name, res, resource_type, declared.value());
  if (!begun.ok()) return begun.error();
  std::optional<kestrorpc::SourcePosition> position = getSourcePosition(caller);

  Spawn(ReadTask(std::move(begun.value().call), std::move(begun.value().state), std::move(res),
                 std::move(id), std::move(declared.value().props), std::move(t), std::move(name),
                 std::move(declared.value().opts), std::move(position)));
  return Error();
}

}  // namespace kestro::internal

namespace kestro {

Error Context::declareRead(std::string t, std::string name, IDInput id, Input props,
                           std::shared_ptr<CustomResource> resource, const Type* resource_type,
                           std::vector<ResourceOption> options, std::source_location caller) {
  return state_->declareRead(std::move(t), std::move(name), std::move(id), std::move(props),
                             std::move(resource), resource_type, std::move(options), caller);
}

}  // namespace kestro
