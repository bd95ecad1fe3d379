// The client side of the resource monitor, the engine's service that registers, reads and
// invokes resources for the program.
//
// Every caller goes through this interface, never through a connection: the gRPC client
// (grpc_clients.h), the mock monitor and any wrapper implement it. Threading rules: callback.h.
//
// Each operation has two forms:
//   - asynchronous: `client.Invoke(ctx, std::move(request), callback)` returns at once and runs
//     `callback` exactly once with the response or the error;
//   - synchronous: `client.Invoke(ctx, std::move(request))` blocks and returns the result.
// Implementations override the protected `Start...` members; the public forms forward to them.
// Calls take no per-call options: the program never passes any, so none are offered.
//
// Example:
//   kestrorpc::SupportsFeatureRequest request;
//   request.set_id("outputValues");
//   kestro::Result<kestrorpc::SupportsFeatureResponse> response =
//       monitor.SupportsFeature(kestro::CallContext::Background(), std::move(request));
//   if (!response.ok()) return kestro::Errorf("checking monitor features: %w", response.error());
#ifndef KESTRO_PROTO_RESOURCE_MONITOR_CLIENT_H_
#define KESTRO_PROTO_RESOURCE_MONITOR_CLIENT_H_

#include <memory>
#include <optional>
#include <utility>

#include "common/util/call_context.h"
#include "common/util/contract/contract.h"
#include "common/util/result.h"
#include "kestro/provider.pb.h"
#include "kestro/resource.pb.h"
#include "kestro_rpc_export.h"
#include "proto/callback.h"

namespace kestrorpc {

// The receiving side of a streamed invoke. Use it from one thread at a time; it may outlive the
// client that opened it. Destroying it before the end of the stream cancels the call.
class InvokeStream {
 public:
  virtual ~InvokeStream() = default;

  // The next response; std::nullopt once the stream has ended; the error that ended the stream
  // otherwise. After the end or an error, every further call returns the same.
  [[nodiscard]] virtual kestro::Result<std::optional<InvokeResponse>> Recv() = 0;
};

// The client side of the resource monitor (see the top of this file).
class KESTRO_RPC_EXPORT ResourceMonitorClient {
 public:
  virtual ~ResourceMonitorClient() = default;

  // Asynchronous forms. REQUIRES: `done` is callable.

  // Asks whether the monitor supports the feature `request.id()`.
  void SupportsFeature(const kestro::CallContext& ctx, SupportsFeatureRequest request,
                       Callback<SupportsFeatureResponse> done) {
    StartSupportsFeature(ctx, std::move(request), RequireCallback(std::move(done)));
  }
  // Calls a provider function.
  void Invoke(const kestro::CallContext& ctx, ResourceInvokeRequest request,
              Callback<InvokeResponse> done) {
    StartInvoke(ctx, std::move(request), RequireCallback(std::move(done)));
  }
  // Calls a method of a component.
  void Call(const kestro::CallContext& ctx, CallRequest request, Callback<CallResponse> done) {
    StartCall(ctx, std::move(request), RequireCallback(std::move(done)));
  }
  // Reads an existing resource.
  void ReadResource(const kestro::CallContext& ctx, ReadResourceRequest request,
                    Callback<ReadResourceResponse> done) {
    StartReadResource(ctx, std::move(request), RequireCallback(std::move(done)));
  }
  // Registers a resource.
  void RegisterResource(const kestro::CallContext& ctx, RegisterResourceRequest request,
                        Callback<RegisterResourceResponse> done) {
    StartRegisterResource(ctx, std::move(request), RequireCallback(std::move(done)));
  }
  // Registers a resource without copying either message: the caller keeps `request` and
  // `*response` (on an arena of its own, say) valid and untouched until `done` has run, and
  // `done` gets an empty error once `*response` holds the answer. A client may place its own
  // state for the call on `response`'s arena. REQUIRES: `response` is not null and is empty.
  void RegisterResourceInPlace(const kestro::CallContext& ctx,
                               const RegisterResourceRequest& request,
                               RegisterResourceResponse* response, InPlaceCallback done) {
    kestro::util::contract::Requiref(response != nullptr, "response",
                                     "an in-place call needs a response to fill");
    StartRegisterResourceInPlace(ctx, request, response, RequireCallback(std::move(done)));
  }
  // Completes a resource's registration with its outputs.
  void RegisterResourceOutputs(const kestro::CallContext& ctx,
                               RegisterResourceOutputsRequest request,
                               Callback<google::protobuf::Empty> done) {
    StartRegisterResourceOutputs(ctx, std::move(request), RequireCallback(std::move(done)));
  }

  // Synchronous forms: block until the call has completed.
  // REQUIRES: not called from inside a completion callback.
  [[nodiscard]] kestro::Result<SupportsFeatureResponse> SupportsFeature(
      const kestro::CallContext& ctx, SupportsFeatureRequest request);
  [[nodiscard]] kestro::Result<InvokeResponse> Invoke(const kestro::CallContext& ctx,
                                                      ResourceInvokeRequest request);
  [[nodiscard]] kestro::Result<CallResponse> Call(const kestro::CallContext& ctx,
                                                  CallRequest request);
  [[nodiscard]] kestro::Result<ReadResourceResponse> ReadResource(const kestro::CallContext& ctx,
                                                                  ReadResourceRequest request);
  [[nodiscard]] kestro::Result<RegisterResourceResponse> RegisterResource(
      const kestro::CallContext& ctx, RegisterResourceRequest request);
  [[nodiscard]] kestro::Result<google::protobuf::Empty> RegisterResourceOutputs(
      const kestro::CallContext& ctx, RegisterResourceOutputsRequest request);

  // Opens a streamed invoke: sends `request`, closes the sending side and returns the receiver
  // of the responses. Failures of the call itself are reported by `Recv`.
  [[nodiscard]] kestro::Result<std::unique_ptr<InvokeStream>> StreamInvoke(
      const kestro::CallContext& ctx, const ResourceInvokeRequest& request) {
    return OpenStreamInvoke(ctx, request);
  }

 protected:
  // Each starts its call and arranges for `done` to run exactly once, on any thread, possibly
  // before returning. Cancelling `ctx` should end the call with an error.
  virtual void StartSupportsFeature(const kestro::CallContext& ctx, SupportsFeatureRequest request,
                                    Callback<SupportsFeatureResponse> done) = 0;
  virtual void StartInvoke(const kestro::CallContext& ctx, ResourceInvokeRequest request,
                           Callback<InvokeResponse> done) = 0;
  virtual void StartCall(const kestro::CallContext& ctx, CallRequest request,
                         Callback<CallResponse> done) = 0;
  virtual void StartReadResource(const kestro::CallContext& ctx, ReadResourceRequest request,
                                 Callback<ReadResourceResponse> done) = 0;
  virtual void StartRegisterResource(const kestro::CallContext& ctx,
                                     RegisterResourceRequest request,
                                     Callback<RegisterResourceResponse> done) = 0;
  // The in-place registration. By default it goes through StartRegisterResource with a copy of
  // `request` and moves (or, across arenas, copies) the response into `*response`, so an
  // implementation that overrides only StartRegisterResource serves both forms alike.
  virtual void StartRegisterResourceInPlace(const kestro::CallContext& ctx,
                                            const RegisterResourceRequest& request,
                                            RegisterResourceResponse* response,
                                            InPlaceCallback done);
  virtual void StartRegisterResourceOutputs(const kestro::CallContext& ctx,
                                            RegisterResourceOutputsRequest request,
                                            Callback<google::protobuf::Empty> done) = 0;
  virtual kestro::Result<std::unique_ptr<InvokeStream>> OpenStreamInvoke(
      const kestro::CallContext& ctx, const ResourceInvokeRequest& request) = 0;
};

}  // namespace kestrorpc

#endif  // KESTRO_PROTO_RESOURCE_MONITOR_CLIENT_H_
