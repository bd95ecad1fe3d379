// Test-only: a monitor client that forwards every operation to another one. Test wrappers derive
// from it and override only the operations they change.
#ifndef KESTRO_KESTRO_TESTING_FORWARDING_MONITOR_H_
#define KESTRO_KESTRO_TESTING_FORWARDING_MONITOR_H_

#include <memory>
#include <utility>

#include "proto/resource_monitor_client.h"

namespace kestro::test_mocks {

// Hands each monitor operation to the wrapped client by calling that client's public method from
// the matching protected hook, so the wrapped client's own hooks still run. A subclass overrides a
// hook to record or answer a request, and calls the ForwardingMonitor version to pass it on, as
// RecordingMonitor does. The hooks use the wrapped client without a null check, so one must be
// set, by constructor or Wrap, before the first operation.
class ForwardingMonitor : public kestrorpc::ResourceMonitorClient {
 public:
  // Leaves inner_ null, for a wrapper that exists before its client: RecordedRun creates its
  // monitor first and calls Wrap while NewContext runs.
  ForwardingMonitor() = default;
  explicit ForwardingMonitor(std::shared_ptr<kestrorpc::ResourceMonitorClient> inner)
      : inner_(std::move(inner)) {}
  // Replaces inner_ without a lock, so it must not overlap with operations on other threads.
  void Wrap(std::shared_ptr<kestrorpc::ResourceMonitorClient> inner) { inner_ = std::move(inner); }

 protected:
  void StartSupportsFeature(const CallContext& ctx, kestrorpc::SupportsFeatureRequest request,
                            kestrorpc::Callback<kestrorpc::SupportsFeatureResponse> done) override {
    // The callback moves along with the request, so the answer reaches the caller without passing
    // through this class; an override that wants to see it must wrap `done`.
    inner_->SupportsFeature(ctx, std::move(request), std::move(done));
  }
  void StartInvoke(const CallContext& ctx, kestrorpc::ResourceInvokeRequest request,
                   kestrorpc::Callback<kestrorpc::InvokeResponse> done) override {
    inner_->Invoke(ctx, std::move(request), std::move(done));
  }
  void StartCall(const CallContext& ctx, kestrorpc::CallRequest request,
                 kestrorpc::Callback<kestrorpc::CallResponse> done) override {
    inner_->Call(ctx, std::move(request), std::move(done));
  }
  void StartReadResource(const CallContext& ctx, kestrorpc::ReadResourceRequest request,
                         kestrorpc::Callback<kestrorpc::ReadResourceResponse> done) override {
    inner_->ReadResource(ctx, std::move(request), std::move(done));
  }
  void StartRegisterResource(
      const CallContext& ctx, kestrorpc::RegisterResourceRequest request,
      kestrorpc::Callback<kestrorpc::RegisterResourceResponse> done) override {
    inner_->RegisterResource(ctx, std::move(request), std::move(done));
  }
  void StartRegisterResourceOutputs(const CallContext& ctx,
                                    kestrorpc::RegisterResourceOutputsRequest request,
                                    kestrorpc::Callback<google::protobuf::Empty> done) override {
    inner_->RegisterResourceOutputs(ctx, std::move(request), std::move(done));
  }
  // Unlike the callback operations, this one returns its stream or error directly, unchanged.
  kestro::Result<std::unique_ptr<kestrorpc::InvokeStream>> OpenStreamInvoke(
      const CallContext& ctx, const kestrorpc::ResourceInvokeRequest& request) override {
    return inner_->StreamInvoke(ctx, request);
  }

 private:
  std::shared_ptr<kestrorpc::ResourceMonitorClient> inner_;
};

}  // namespace kestro::test_mocks

#endif  // KESTRO_KESTRO_TESTING_FORWARDING_MONITOR_H_
