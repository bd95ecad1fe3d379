// Test-only: a monitor client around the mock monitor that answers method calls itself (the mock
// monitor refuses them), can answer invokes and feature probes in its place, and records the
// requests of reads, invokes and calls; and a run of a context over it.
#ifndef KESTRO_KESTRO_TESTING_RECORDING_MONITOR_H_
#define KESTRO_KESTRO_TESTING_RECORDING_MONITOR_H_

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/util/errors.h"
#include "kestro/context.h"
#include "kestro/run.h"
#include "kestro/testing/forwarding_monitor.h"
#include "kestro/testing/func_mocks.h"
#include "proto/resource_monitor_client.h"

namespace kestro::test_mocks {

class RecordingMonitor final : public ForwardingMonitor {
 public:
  // Set before the context is made (the probes come first); read from many tasks afterwards.
  // A feature listed here is answered with its flag; others are asked of the wrapped client.
  std::map<std::string, bool> features;
  // Answers Call requests; without it every call fails with "not implemented".
  std::function<Result<kestrorpc::CallResponse>(const kestrorpc::CallRequest&)> on_call;
  // When set and answering, replaces the wrapped client's answer to an invoke.
  std::function<std::optional<Result<kestrorpc::InvokeResponse>>(
      const kestrorpc::ResourceInvokeRequest&)>
      on_invoke;

  std::vector<kestrorpc::CallRequest> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<kestrorpc::ResourceInvokeRequest> invokes() const {
    std::lock_guard lock(mu_);
    return invokes_;
  }
  std::vector<kestrorpc::ReadResourceRequest> reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }

 protected:
  void StartSupportsFeature(const CallContext& ctx, kestrorpc::SupportsFeatureRequest request,
                            kestrorpc::Callback<kestrorpc::SupportsFeatureResponse> done) override {
    if (auto it = features.find(request.id()); it != features.end()) {
      kestrorpc::SupportsFeatureResponse response;
      response.set_hassupport(it->second);
      done(std::move(response));
      return;
    }
    ForwardingMonitor::StartSupportsFeature(ctx, std::move(request), std::move(done));
  }
  void StartInvoke(const CallContext& ctx, kestrorpc::ResourceInvokeRequest request,
                   kestrorpc::Callback<kestrorpc::InvokeResponse> done) override {
    {
      std::lock_guard lock(mu_);
      invokes_.push_back(request);
    }
    if (on_invoke) {
      if (std::optional<Result<kestrorpc::InvokeResponse>> answer = on_invoke(request)) {
        done(std::move(*answer));
        return;
      }
    }
    ForwardingMonitor::StartInvoke(ctx, std::move(request), std::move(done));
  }
  void StartCall(const CallContext& /*ctx*/, kestrorpc::CallRequest request,
                 kestrorpc::Callback<kestrorpc::CallResponse> done) override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(request);
    }
    done(on_call ? on_call(request) : Result<kestrorpc::CallResponse>(NewError("not implemented")));
  }
  void StartReadResource(const CallContext& ctx, kestrorpc::ReadResourceRequest request,
                         kestrorpc::Callback<kestrorpc::ReadResourceResponse> done) override {
    {
      std::lock_guard lock(mu_);
      reads_.push_back(request);
    }
    ForwardingMonitor::StartReadResource(ctx, std::move(request), std::move(done));
  }

 private:
  mutable std::mutex mu_;
  std::vector<kestrorpc::CallRequest> calls_;              // guarded by mu_
  std::vector<kestrorpc::ResourceInvokeRequest> invokes_;  // guarded by mu_
  std::vector<kestrorpc::ReadResourceRequest> reads_;      // guarded by mu_
};

// A context over the mock monitor (with `mocks`) wrapped by `monitor`. Configure `monitor` and
// `mocks` before calling Start.
struct RecordedRun {
  std::shared_ptr<FuncMocks> mocks = std::make_shared<FuncMocks>();
  std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();
  std::unique_ptr<Context> ctx;

  // Makes the context; false (with a test failure) when that fails.
  bool Start(bool dry_run = false) {
    RunInfo info;
    info.Project = "proj";
    info.Stack = "dev";
    info.DryRun = dry_run;
    info.Mocks = mocks;
    std::shared_ptr<RecordingMonitor> m = monitor;
    info.wrapResourceMonitorClient = [m](std::shared_ptr<kestrorpc::ResourceMonitorClient> inner) {
      m->Wrap(std::move(inner));
      return std::shared_ptr<kestrorpc::ResourceMonitorClient>(m);
    };
    Result<std::unique_ptr<Context>> made = NewContext(CallContext::Background(), info);
    if (!made.ok()) {
      ADD_FAILURE() << made.error().Message();
      return false;
    }
    ctx = std::move(made).value();
    return true;
  }
  // Runs `body` as the program would (stack, body, outputs, final wait).
  Error Body(const RunFunc& body) {
    Error err = RunWithContext(*ctx, body);
    return err;
  }
};

}  // namespace kestro::test_mocks

#endif  // KESTRO_KESTRO_TESTING_RECORDING_MONITOR_H_
