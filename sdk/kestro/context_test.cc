/*
 * Tests how a context is created, counts its calls, reports its run information and closes. The
 * creation tests run NewContext against fake services or mocks, then compare the requests recorded
 * there and the flags reached through stateOf. The accounting tests call beginRPC, endRPC and wait
 * directly on a context with neither monitor nor engine, since the count needs no connection. The
 * last test covers the environment switch alone, on a store of its own.
 */
#include "kestro/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/env/store.h"
#include "kestro/internal/context_state.h"
#include "kestro/mocks/mocks.h"
#include "kestro/testing/forwarding_monitor.h"
#include "kestro/testing/func_mocks.h"
#include "proto/connection.h"
#include "proto/rpc_error.h"
#include "proto/testing/fake_services.h"

namespace kestro {
namespace {

using kestrorpc::testing::FakeServices;
using kestrorpc::testing::Handlers;

// A fake monitor that records the features probed, in order, and supports those in `supported`.
struct ProbedMonitor {
  // The handler captures this, so the object has to stay where it was built for as long as the
  // server runs.
  explicit ProbedMonitor(std::set<std::string> supported, std::string failing = "")
      : server(Handlers{.supports_feature = [this, supported, failing](
                                                const kestrorpc::SupportsFeatureRequest& request,
                                                kestrorpc::SupportsFeatureResponse* response)
                            -> std::optional<grpc::Status> {
          {
            std::lock_guard lock(mu);
            // Recorded before the answer is chosen, so a probe that fails is in the list too.
            probed.push_back(request.id());
          }
          if (request.id() == failing) return grpc::Status(grpc::StatusCode::INTERNAL, "boom");
          response->set_hassupport(supported.count(request.id()) > 0);
          return grpc::Status::OK;
        }}) {}

  // Returns a copy made under the lock, because the handler may run on a thread of the server.
  std::vector<std::string> Probed() {
    std::lock_guard lock(mu);
    return probed;
  }

  // Declared before the server, so the mutex and the list exist before the handler can run and are
  // destroyed only after the server is gone.
  std::mutex mu;
  std::vector<std::string> probed;
  FakeServices server;
};

// Sets names only. With no address, connection or mocks, a context made from this has no monitor
// and no engine until a test adds them.
RunInfo BaseInfo() {
  RunInfo info;
  info.Project = "proj";
  info.Stack = "dev";
  return info;
}

// Uses EXPECT because a fatal ASSERT cannot return from a function with a result. On failure the
// caller gets null, so tests check the pointer before going on.
std::unique_ptr<Context> MustContext(RunInfo info) {
  Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), std::move(info));
  EXPECT_TRUE(ctx.ok()) << ctx.error().Message();
  return ctx.ok() ? std::move(*ctx) : nullptr;
}

// Written out here and not taken from the code under test, so that a change of order there fails
// the tests.
const std::vector<std::string> kProbeOrder = {"resourceReferences", "outputValues", "deletedWith",
                                              "aliasSpecs"};

TEST(NewContextTest, ProbesTheFourFeaturesInOrderAndKeepsTheAnswers) {
  struct Case {
    std::set<std::string> supported;
    bool resources, output_values, deleted_with, alias_specs;
  };
  // The second and third rows are complements: outputValues and aliasSpecs alone give false, true,
  // false, true, and the other two give the reverse. An answer stored one place off would show in
  // either.
  const Case cases[] = {
      {{}, false, false, false, false},
      {{"outputValues", "aliasSpecs"}, false, true, false, true},
      {{"resourceReferences", "deletedWith"}, true, false, true, false},
      {{"resourceReferences", "outputValues", "deletedWith", "aliasSpecs"}, true, true, true, true},
  };
  for (const Case& c : cases) {
    ProbedMonitor monitor(c.supported);
    RunInfo info = BaseInfo();
    info.MonitorAddr = monitor.server.address();
    std::unique_ptr<Context> ctx = MustContext(info);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(monitor.Probed(), kProbeOrder);
    EXPECT_EQ(internal::stateOf(*ctx).keepResources(), c.resources);
    EXPECT_EQ(internal::stateOf(*ctx).keepOutputValues(), c.output_values);
    EXPECT_EQ(internal::stateOf(*ctx).supportsDeletedWith(), c.deleted_with);
    EXPECT_EQ(internal::stateOf(*ctx).supportsAliasSpecs(), c.alias_specs);
    // Creation sends nothing else.
    EXPECT_EQ(monitor.server.recorder().Count("RegisterResource"), 0);
    EXPECT_FALSE(ctx->RunningWithMocks());
  }
}

// The first probe succeeds and the second gets INTERNAL, so NewContext returns from inside its
// loop and deletedWith and aliasSpecs never reach the server.
TEST(NewContextTest, AFailedProbeEndsCreationAndLaterProbesAreNotMade) {
  ProbedMonitor monitor({"resourceReferences"}, /*failing=*/"outputValues");
  RunInfo info = BaseInfo();
  info.MonitorAddr = monitor.server.address();
  Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), info);
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error().Message(),
            "checking monitor features: rpc error: code = Internal desc = boom");
  // The prefix is added by wrapping, so the RPC error can still be found by its type.
  EXPECT_NE(ctx.error().As<kestrorpc::RpcError>(), nullptr);
  EXPECT_EQ(monitor.Probed(), (std::vector<std::string>{"resourceReferences", "outputValues"}));
}

// Both clients stay null and the probe loop is skipped, so the flags keep their initial false.
// Close must cope with the null members as well.
TEST(NewContextTest, WithoutMonitorOrMocksNothingIsCalledAndEveryFlagIsFalse) {
  std::unique_ptr<Context> ctx = MustContext(BaseInfo());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(internal::stateOf(*ctx).monitor(), nullptr);
  EXPECT_EQ(internal::stateOf(*ctx).engine(), nullptr);
  EXPECT_FALSE(internal::stateOf(*ctx).keepResources() ||
               internal::stateOf(*ctx).keepOutputValues() ||
               internal::stateOf(*ctx).supportsDeletedWith() ||
               internal::stateOf(*ctx).supportsAliasSpecs());
  EXPECT_FALSE(ctx->RunningWithMocks());
  EXPECT_TRUE(ctx->Close().ok());
}

// Each row sets one address only, so the prefix of the message shows which connection step failed.
// 999 cannot be part of an IPv4 address, where a number goes up to 255, so the address itself is
// refused.
TEST(NewContextTest, UnusableAddressesFailWithTheirService) {
  struct Case {
    std::string monitor, engine, message;
  };
  const Case cases[] = {
      {"ipv4:999.1.1.1:5", "",
       R"(connecting to resource monitor over RPC: invalid address "ipv4:999.1.1.1:5")"},
      {"", "ipv4:999.1.1.1:5",
       R"(connecting to engine over RPC: invalid address "ipv4:999.1.1.1:5")"},
  };
  for (const Case& c : cases) {
    RunInfo info = BaseInfo();
    info.MonitorAddr = c.monitor;
    info.EngineAddr = c.engine;
    Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), info);
    ASSERT_FALSE(ctx.ok());
    EXPECT_EQ(ctx.error().Message(), c.message);
  }
}

// Working addresses are given along with the mocks, so the zero counts at the end show that the
// mocks took over, not that there was nothing to call.
TEST(NewContextTest, MocksReplaceTheServicesAndAnswerTheProbes) {
  FakeServices server;
  RunInfo info = BaseInfo();
  info.MonitorAddr = server.address();
  info.EngineAddr = server.address();
  info.Mocks = std::make_shared<test_mocks::FuncMocks>();
  std::unique_ptr<Context> ctx = MustContext(info);
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(ctx->RunningWithMocks());
  // The mock monitor supports resource references only.
  EXPECT_TRUE(internal::stateOf(*ctx).keepResources());
  EXPECT_FALSE(internal::stateOf(*ctx).keepOutputValues() ||
               internal::stateOf(*ctx).supportsDeletedWith() ||
               internal::stateOf(*ctx).supportsAliasSpecs());
  // The real services hear nothing: the probes went to the mock, and so does the log.
  EXPECT_TRUE(ctx->Log().Info("to the mock", {}).ok());
  EXPECT_EQ(server.recorder().Count("SupportsFeature"), 0);
  EXPECT_EQ(server.recorder().Count("Log"), 0);
  EXPECT_TRUE(ctx->Close().ok());
}

// Forwards to another monitor client, counting the probes it sees.
class CountingWrapper final : public test_mocks::ForwardingMonitor {
 public:
  using ForwardingMonitor::ForwardingMonitor;
  // Atomic, so the count does not depend on which thread starts a call.
  std::atomic<int> probes{0};

 protected:
  void StartSupportsFeature(const CallContext& ctx, kestrorpc::SupportsFeatureRequest request,
                            kestrorpc::Callback<kestrorpc::SupportsFeatureResponse> done) override {
    // Counted before forwarding, so the number is already up to date when the answer arrives.
    ++probes;
    ForwardingMonitor::StartSupportsFeature(ctx, std::move(request), std::move(done));
  }
};

TEST(NewContextTest, TheWrapperWrapsTheMockAndCarriesTheProbes) {
  RunInfo info = BaseInfo();
  info.Mocks = std::make_shared<test_mocks::FuncMocks>();
  bool wrapped_a_mock = false;
  // Borrowed: the context owns the wrapper as its monitor client, so the pointer is good only
  // while ctx lives and has not been closed.
  CountingWrapper* wrapper = nullptr;
  info.wrapResourceMonitorClient = [&](std::shared_ptr<kestrorpc::ResourceMonitorClient> inner)
      -> std::shared_ptr<kestrorpc::ResourceMonitorClient> {
    // Has to look at inner before the next line moves it away.
    wrapped_a_mock = mocks::isMockMonitor(inner.get());
    auto w = std::make_shared<CountingWrapper>(std::move(inner));
    wrapper = w.get();
    return w;
  };
  std::unique_ptr<Context> ctx = MustContext(info);
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(wrapped_a_mock);
  // One probe for each of the four features, which shows that wrapping comes before probing.
  EXPECT_EQ(wrapper->probes.load(), 4);
  EXPECT_TRUE(internal::stateOf(*ctx).keepResources());
  // A wrapped mock is not the mock monitor itself.
  EXPECT_FALSE(ctx->RunningWithMocks());
}

// EngineAddr is not set, so the message can reach the server only over the connection handed in.
TEST(NewContextTest, AnOpenEngineConnectionIsUsedInsteadOfTheAddress) {
  FakeServices server;
  RunInfo info = BaseInfo();
  info.engineConn = *kestrorpc::OpenConnection(server.address());
  std::unique_ptr<Context> ctx = MustContext(info);
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(ctx->Log().Warn("over the given connection", {}).ok());
  EXPECT_EQ(server.recorder().Last<kestrorpc::LogRequest>("Log").message(),
            "over the given connection");
  EXPECT_TRUE(ctx->Close().ok());
}

TEST(ContextTest, AccessorsReportTheRunInformation) {
  RunInfo info = BaseInfo();
  info.Parallel = 12;
  info.DryRun = true;
  std::unique_ptr<Context> ctx = MustContext(info);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->Organization(), "organization");
  EXPECT_EQ(ctx->Project(), "proj");
  EXPECT_EQ(ctx->Stack(), "dev");
  EXPECT_EQ(ctx->Parallel(), 12);
  EXPECT_TRUE(ctx->DryRun());
  EXPECT_EQ(internal::stateOf(*ctx).stackResource(), nullptr);
  EXPECT_TRUE(internal::stateOf(*ctx).exports().empty());

  // The first context holds its own copy of the information, so the changed name shows only in a
  // new one.
  info.Organization = "acme";
  EXPECT_EQ(MustContext(info)->Organization(), "acme");
}

// The count goes 0, 1, 0, and wait then sets it to -1.
TEST(ContextTest, CountedCallsAreRefusedAfterTheFinalWait) {
  std::unique_ptr<Context> ctx = MustContext(BaseInfo());
  ASSERT_TRUE(internal::stateOf(*ctx).beginRPC().ok());
  internal::stateOf(*ctx).endRPC(Error());
  EXPECT_TRUE(internal::stateOf(*ctx).wait().ok());
  // Tried twice to show that a refusal leaves the count alone: if the first raised -1 to 0, the
  // second would be let through.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(internal::stateOf(*ctx).beginRPC().Message(),
              "attempted illegal RPC after program completion");
  }
  // A second wait does not reopen the context.
  EXPECT_TRUE(internal::stateOf(*ctx).wait().ok());
  EXPECT_FALSE(internal::stateOf(*ctx).beginRPC().ok());
}

// The clean end comes first, to show that it does not take the place of the first error. A is then
// recorded and B dropped.
TEST(ContextTest, TheFirstRecordedErrorWins) {
  std::unique_ptr<Context> ctx = MustContext(BaseInfo());
  const Error a = NewError("A failed");
  const Error b = NewError("B failed");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(internal::stateOf(*ctx).beginRPC().ok());
  internal::stateOf(*ctx).endRPC(Error());
  internal::stateOf(*ctx).endRPC(a);
  internal::stateOf(*ctx).endRPC(b);
  Error err = internal::stateOf(*ctx).wait();
  EXPECT_EQ(err.Message(), "waiting for RPCs: A failed");
  // Holds through the added prefix, because wait wraps the recorded error and does not just copy
  // its text.
  EXPECT_TRUE(err.Is(a));
  EXPECT_FALSE(err.Is(b));
}

// The count is 0 here, so the assertion in endRPC ends the process. The death test runs the
// statement in a child process and matches the message on its error output.
TEST(ContextDeathTest, EndingACallThatWasNeverCountedIsAProgrammingError) {
  std::unique_ptr<Context> ctx = MustContext(BaseInfo());
  EXPECT_DEATH(internal::stateOf(*ctx).endRPC(Error()), "endRPC without an outstanding call");
}

// The final wait must not return while an output of the context is pending or a counted call is
// outstanding: the waiter checks, when its wait returns, that the settling had happened.
TEST(ContextTest, TheFinalWaitWaitsForPendingOutputsAndCountedCalls) {
  std::unique_ptr<Context> ctx = MustContext(BaseInfo());
  // Created in the context's work group, which is what wait blocks on before it looks at the
  // counted calls.
  std::shared_ptr<OutputState> pending =
      newOutputState(internal::stateOf(*ctx).join(), TypeOf<std::string>(), {});
  ASSERT_TRUE(internal::stateOf(*ctx).beginRPC().ok());
  std::atomic<bool> call_ended{false};
  std::atomic<bool> settled_when_returned{false};
  std::atomic<bool> ended_when_returned{false};
  // The checks run on the waiting thread right after wait returns, and their results are read only
  // after the join. No sleep is needed, since a correct wait gives true for both under any timing.
  std::thread waiter([&] {
    EXPECT_TRUE(internal::stateOf(*ctx).wait().ok());
    settled_when_returned = pending->state() != OutputState::kPending;
    ended_when_returned = call_ended.load();
  });
  pending->resolve(Value::Of(std::string("done")), true, false, {});
  // Set before endRPC: the other way round, wait could rightly return in between and the waiter
  // would still read false.
  call_ended = true;
  internal::stateOf(*ctx).endRPC(Error());
  waiter.join();
  EXPECT_TRUE(settled_when_returned);
  EXPECT_TRUE(ended_when_returned);
}

// Eight threads make 500 pairs each, 4000 in all, and only call 7 of thread 3 fails, so the
// expected message is the same for every interleaving. The count may touch zero many times on the
// way; that alone does not complete the context.
TEST(ContextTest, ManyTasksCountCallsConcurrently) {
  std::unique_ptr<Context> ctx = MustContext(BaseInfo());
  constexpr int kThreads = 8;
  constexpr int kCalls = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ctx, t] {
      for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(internal::stateOf(*ctx).beginRPC().ok());
        internal::stateOf(*ctx).endRPC(t == 3 && i == 7 ? NewError("the only failure") : Error());
      }
    });
  }
  // Joined before the final wait, which could otherwise meet a momentary zero, complete the
  // context and have the remaining calls refused.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(internal::stateOf(*ctx).wait().Message(), "waiting for RPCs: the only failure");
}

// A log message is not a counted call, and wait leaves the engine client in place, so a failure of
// the run can still be reported after completion.
TEST(ContextTest, LogMessagesStillGoOutAfterTheFinalWait) {
  FakeServices server;
  RunInfo info = BaseInfo();
  info.EngineAddr = server.address();
  std::unique_ptr<Context> ctx = MustContext(info);
  ASSERT_TRUE(internal::stateOf(*ctx).wait().ok());
  EXPECT_TRUE(ctx->Log().Error("program failed", {}).ok());
  EXPECT_EQ(server.recorder().Last<kestrorpc::LogRequest>("Log").message(), "program failed");
}

TEST(ContextTest, CloseReleasesTheConnections) {
  FakeServices server;
  RunInfo info = BaseInfo();
  info.MonitorAddr = server.address();
  info.EngineAddr = server.address();
  std::unique_ptr<Context> ctx = MustContext(info);
  ASSERT_NE(internal::stateOf(*ctx).monitor(), nullptr);
  ASSERT_TRUE(internal::stateOf(*ctx).wait().ok());
  EXPECT_TRUE(ctx->Close().ok());
  // Null clients show that the state has let go of its references, on which the closing of the
  // connections depends.
  EXPECT_EQ(internal::stateOf(*ctx).monitor(), nullptr);
  EXPECT_EQ(internal::stateOf(*ctx).engine(), nullptr);
  // A message after Close fails instead of reaching a closed connection.
  EXPECT_EQ(ctx->Log().Info("too late", {}).Message(), "no engine to log to");
  EXPECT_EQ(server.recorder().Count("Log"), 0);
  // Closing again has nothing left to release and still succeeds.
  EXPECT_TRUE(ctx->Close().ok());
}

// The case of the letters does not matter but the text is not trimmed: "tRuE" disables, while " 1"
// with its leading space does not. The nullopt row leaves the variable unset.
TEST(DisableResourceReferencesTest, OnlyOneAndTrueInAnyCaseDisable) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true},  {"true", true}, {"TRUE", true},   {"tRuE", true}, {"yes", false},
      {"0", false}, {"", false},    {"false", false}, {" 1", false},  {std::nullopt, false},
  };
  for (const auto& [text, disabled] : cases) {
    env::MapStore store;
    if (text) store.Set("KESTRO_DISABLE_RESOURCE_REFERENCES", *text);
    // Calls the reading function directly, because disableResourceReferences would keep its first
    // answer for all the rows.
    EXPECT_EQ(readDisableResourceReferences(store), disabled) << text.value_or("<unset>");
  }
}

}  // namespace
}  // namespace kestro
