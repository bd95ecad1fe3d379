// The synchronous forms and contracts of the abstract clients, with in-memory implementations.
#include "proto/resource_monitor_client.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrorpc {
namespace {

// Answers SupportsFeature on the calling thread, or on a thread of its own when `threaded`, and
// fails every other call with the same error.
class InMemoryMonitor final : public ResourceMonitorClient {
 public:
  explicit InMemoryMonitor(bool threaded) : threaded_(threaded) {}
  // A `std::thread` destroyed while still joinable terminates the program, so each completion
  // thread is joined before the vector goes.
  ~InMemoryMonitor() override {
    for (std::thread& t : threads_) t.join();
  }

 protected:
  void StartSupportsFeature(const kestro::CallContext&, SupportsFeatureRequest request,
                            Callback<SupportsFeatureResponse> done) override {
    // Both values are moved into the closure because in threaded mode it may run after this
    // function has returned and its parameters are gone.
    Complete([request = std::move(request), done = std::move(done)] {
      SupportsFeatureResponse response;
      response.set_hassupport(request.id() == "outputValues");
      done(std::move(response));
    });
  }
  void StartInvoke(const kestro::CallContext&, ResourceInvokeRequest,
                   Callback<InvokeResponse> done) override {
    Fail(std::move(done));
  }
  void StartCall(const kestro::CallContext&, CallRequest, Callback<CallResponse> done) override {
    Fail(std::move(done));
  }
  void StartReadResource(const kestro::CallContext&, ReadResourceRequest,
                         Callback<ReadResourceResponse> done) override {
    Fail(std::move(done));
  }
  void StartRegisterResource(const kestro::CallContext&, RegisterResourceRequest,
                             Callback<RegisterResourceResponse> done) override {
    Fail(std::move(done));
  }
  void StartRegisterResourceOutputs(const kestro::CallContext&, RegisterResourceOutputsRequest,
                                    Callback<google::protobuf::Empty> done) override {
    Fail(std::move(done));
  }
  // Opening a stream takes no callback, so this error is returned directly and is the same with or
  // without `threaded`.
  kestro::Result<std::unique_ptr<InvokeStream>> OpenStreamInvoke(
      const kestro::CallContext&, const ResourceInvokeRequest&) override {
    return kestro::NewError("no streams");
  }

 private:
  // `Response` is deduced from the callback, which lets the five unary overrides that refuse share
  // this one body.
  template <class Response>
  void Fail(Callback<Response> done) {
    Complete([done = std::move(done)] { done(kestro::NewError("refused")); });
  }
  // Inline, the callback has already run when the `Start...` method returns; threaded, it may run
  // before or after that return. Between them the two modes cover both orders a waiting caller has
  // to handle.
  void Complete(std::function<void()> completion) {
    if (threaded_) {
      threads_.emplace_back(std::move(completion));
    } else {
      completion();
    }
  }

  bool threaded_;
  std::vector<std::thread> threads_;  // only touched by the test's thread
};

// Each pass builds its own monitor, whose destructor joins that pass's threads. "outputValues" is
// the one id the fake accepts and "aliasSpecs" is an id it does not, so both answers are seen in
// both modes.
TEST(ResourceMonitorClientTest, SynchronousFormsReturnWhatTheCallbackGot) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "completed on another thread" : "completed inline");
    InMemoryMonitor monitor(threaded);
    const auto ctx = kestro::CallContext::Background();
    SupportsFeatureRequest request;
    request.set_id("outputValues");
    auto supported = monitor.SupportsFeature(ctx, request);
    ASSERT_TRUE(supported.ok());
    EXPECT_TRUE(supported->hassupport());
    request.set_id("aliasSpecs");
    EXPECT_FALSE(monitor.SupportsFeature(ctx, request)->hassupport());

    EXPECT_EQ(monitor.Invoke(ctx, {}).error().Message(), "refused");
    EXPECT_EQ(monitor.Call(ctx, {}).error().Message(), "refused");
    EXPECT_EQ(monitor.ReadResource(ctx, {}).error().Message(), "refused");
    EXPECT_EQ(monitor.RegisterResource(ctx, {}).error().Message(), "refused");
    EXPECT_EQ(monitor.RegisterResourceOutputs(ctx, {}).error().Message(), "refused");
    EXPECT_EQ(monitor.StreamInvoke(ctx, {}).error().Message(), "no streams");
  }
}

// `EXPECT_DEATH` runs the statement in a child process, so the test itself survives. The text is
// matched as a pattern against what the child writes to stderr.
TEST(ResourceMonitorClientDeathTest, AsynchronousFormNeedsACallback) {
  InMemoryMonitor monitor(false);
  EXPECT_DEATH(monitor.Invoke(kestro::CallContext::Background(), {}, nullptr),
               "a call needs a completion callback");
}

}  // namespace
}  // namespace kestrorpc
