// The synchronous forms and contracts of the abstract clients, with in-memory implementations.
#include "proto/resource_monitor_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace kestrorpc {
namespace {

// Answers SupportsFeature on the calling thread, or on a thread of its own when `threaded`, and
// fails every other call with the same error.
class InMemoryMonitor final : public ResourceMonitorClient {
 public:
  explicit InMemoryMonitor(bool threaded) : threaded_(threaded) {}
  // Destroying a joinable std::thread terminates the process, and a callback having run does not
  // mean its thread has finished. Inline mode leaves the list empty.
  ~InMemoryMonitor() override {
    for (std::thread& t : threads_) t.join();
  }

 protected:
  void StartSupportsFeature(const kestro::CallContext&, SupportsFeatureRequest request,
                            Callback<SupportsFeatureResponse> done) override {
    // The completion owns the request and the callback, because on another thread it can run after
    // this function has returned and its parameters are gone.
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
  // Answers a registration that names a resource with its URN, and fails any other.
  void StartRegisterResource(const kestro::CallContext&, RegisterResourceRequest request,
                             Callback<RegisterResourceResponse> done) override {
    // An empty name gives "refused"; "bucket" gives the URN "urn:bucket". The in-place test uses
    // both outcomes.
    if (request.name().empty()) return Fail(std::move(done));
    Complete([request = std::move(request), done = std::move(done)] {
      RegisterResourceResponse response;
      response.set_urn("urn:" + request.name());
      done(std::move(response));
    });
  }
  void StartRegisterResourceOutputs(const kestro::CallContext&, RegisterResourceOutputsRequest,
                                    Callback<google::protobuf::Empty> done) override {
    Fail(std::move(done));
  }
  // Opening a stream takes no callback, so the error is returned directly, with a text that
  // differs from the one `Fail` gives.
  kestro::Result<std::unique_ptr<InvokeStream>> OpenStreamInvoke(
      const kestro::CallContext&, const ResourceInvokeRequest&) override {
    return kestro::NewError("no streams");
  }

 private:
  // `Response` is deduced from the callback, so one body serves each call type; the error converts
  // to that callback's result type.
  template <class Response>
  void Fail(Callback<Response> done) {
    Complete([done = std::move(done)] { done(kestro::NewError("refused")); });
  }
  // Inline, the callback has already run when the `Start...` member returns; threaded, it may run
  // before or after. Callers have to cope with both orders.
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

TEST(ResourceMonitorClientTest, SynchronousFormsReturnWhatTheCallbackGot) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "completed on another thread" : "completed inline");
    InMemoryMonitor monitor(threaded);
    const auto ctx = kestro::CallContext::Background();
    SupportsFeatureRequest request;
    request.set_id("outputValues");
    // `request` is passed as a copy, so it can be changed and sent again below.
    auto supported = monitor.SupportsFeature(ctx, request);
    ASSERT_TRUE(supported.ok());
    EXPECT_TRUE(supported->hassupport());
    request.set_id("aliasSpecs");
    EXPECT_FALSE(monitor.SupportsFeature(ctx, request)->hassupport());

    EXPECT_EQ(monitor.Invoke(ctx, {}).error().Message(), "refused");
    EXPECT_EQ(monitor.Call(ctx, {}).error().Message(), "refused");
    EXPECT_EQ(monitor.ReadResource(ctx, {}).error().Message(), "refused");
    // This is refused because the empty request has no name; the other calls that answer "refused"
    // fail whatever they are given.
    EXPECT_EQ(monitor.RegisterResource(ctx, {}).error().Message(), "refused");
    EXPECT_EQ(monitor.RegisterResourceOutputs(ctx, {}).error().Message(), "refused");
    // `StreamInvoke` does not wait on a callback: it returns the result of `OpenStreamInvoke` as
    // it is.
    EXPECT_EQ(monitor.StreamInvoke(ctx, {}).error().Message(), "no streams");
  }
}

// A client that implements only the by-value registration serves the in-place form through it.
TEST(ResourceMonitorClientTest, InPlaceRegistrationGoesThroughTheByValueForm) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "completed on another thread" : "completed inline");
    InMemoryMonitor monitor(threaded);
    // "bucket" takes the success path and the empty name the error path, each in both threading
    // modes.
    for (const char* name : {"bucket", ""}) {
      // The arena owns both messages and outlives the call, because the loop body waits for the
      // outcome before it ends. The monitor's own response is not on this arena, so the swap in
      // the default implementation has to copy between the two.
      google::protobuf::Arena arena;
      auto* request = google::protobuf::Arena::CreateMessage<RegisterResourceRequest>(&arena);
      request->set_name(name);
      auto* response = google::protobuf::Arena::CreateMessage<RegisterResourceResponse>(&arena);
      // The promise keeps the outcome whichever side comes first: inline, the value is set before
      // `get_future` is called; threaded, `get` blocks until the callback sets it.
      std::promise<kestro::Error> outcome;
      monitor.RegisterResourceInPlace(kestro::CallContext::Background(), *request, response,
                                      [&](kestro::Error err) { outcome.set_value(err); });
      kestro::Error err = outcome.get_future().get();
      if (*name != '\0') {
        EXPECT_FALSE(err) << err.Message();
        EXPECT_EQ(response->urn(), "urn:bucket");
      } else {
        EXPECT_EQ(err.Message(), "refused");
        // The error path never touches `*response`, so the URN is still empty.
        EXPECT_EQ(response->urn(), "");
      }
    }
  }
}

// The check for a missing callback comes before `StartInvoke`, so the process dies without the
// monitor seeing the call. Inline mode starts no threads, which suits a death test, as it runs its
// statement in a child process.
TEST(ResourceMonitorClientDeathTest, AsynchronousFormNeedsACallback) {
  InMemoryMonitor monitor(false);
  // `nullptr` becomes an empty callback, and as a third argument it selects the asynchronous form.
  // The text is matched against what the dying process writes to stderr.
  EXPECT_DEATH(monitor.Invoke(kestro::CallContext::Background(), {}, nullptr),
               "a call needs a completion callback");
}

}  // namespace
}  // namespace kestrorpc
