/*
 * Builds the blocking calls and a by-value fallback for in-place registration on top of the
 * virtual `Start...` members. A blocking call passes `internal::Await` a lambda that calls the
 * three-argument overload; that overload checks the callback and forwards to the client's
 * `Start...` member, and what the callback receives becomes the return value.
 */
#include "proto/resource_monitor_client.h"

#include "proto/internal/await.h"

namespace kestrorpc {

// Each synchronous form starts the asynchronous one and waits for its callback.

kestro::Result<SupportsFeatureResponse> ResourceMonitorClient::SupportsFeature(
    const kestro::CallContext& ctx, SupportsFeatureRequest request) {
  return internal::Await<SupportsFeatureResponse>([&](Callback<SupportsFeatureResponse> done) {
    // The third argument selects the asynchronous overload; without it this would call the same
    // function again. Capturing by reference relies on this frame staying blocked while the call
    // is started.
    SupportsFeature(ctx, std::move(request), std::move(done));
  });
}

kestro::Result<InvokeResponse> ResourceMonitorClient::Invoke(const kestro::CallContext& ctx,
                                                             ResourceInvokeRequest request) {
  return internal::Await<InvokeResponse>(
      [&](Callback<InvokeResponse> done) { Invoke(ctx, std::move(request), std::move(done)); });
}

kestro::Result<CallResponse> ResourceMonitorClient::Call(const kestro::CallContext& ctx,
                                                         CallRequest request) {
  return internal::Await<CallResponse>(
      [&](Callback<CallResponse> done) { Call(ctx, std::move(request), std::move(done)); });
}

kestro::Result<ReadResourceResponse> ResourceMonitorClient::ReadResource(
    const kestro::CallContext& ctx, ReadResourceRequest request) {
  return internal::Await<ReadResourceResponse>([&](Callback<ReadResourceResponse> done) {
    ReadResource(ctx, std::move(request), std::move(done));
  });
}

kestro::Result<RegisterResourceResponse> ResourceMonitorClient::RegisterResource(
    const kestro::CallContext& ctx, RegisterResourceRequest request) {
  return internal::Await<RegisterResourceResponse>([&](Callback<RegisterResourceResponse> done) {
    RegisterResource(ctx, std::move(request), std::move(done));
  });
}

void ResourceMonitorClient::StartRegisterResourceInPlace(const kestro::CallContext& ctx,
                                                         const RegisterResourceRequest& request,
                                                         RegisterResourceResponse* response,
                                                         InPlaceCallback done) {
  // The copy belongs to the call, so this default does not read the caller's `request` after
  // returning. `response` is kept as a bare pointer and must stay valid until `done` has run.
  StartRegisterResource(
      ctx, RegisterResourceRequest(request),
      [response, done = std::move(done)](kestro::Result<RegisterResourceResponse> r) {
        // On failure `*response` is left as the caller passed it.
        if (!r.ok()) {
          done(r.error());
          return;
        }
        // Fill `*response` before running `done`, since the caller may read it from there.
        response->Swap(&r.value());
        done(kestro::Error());
      });
}

kestro::Result<google::protobuf::Empty> ResourceMonitorClient::RegisterResourceOutputs(
    const kestro::CallContext& ctx, RegisterResourceOutputsRequest request) {
  return internal::Await<google::protobuf::Empty>([&](Callback<google::protobuf::Empty> done) {
    RegisterResourceOutputs(ctx, std::move(request), std::move(done));
  });
}

}  // namespace kestrorpc
