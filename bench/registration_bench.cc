// Cost of registering many resources: a program registering 10,000 custom resources, each with
// three inputs that depend on another resource's output (100 roots; every other resource depends
// on one root), against the in-process mock monitor and against a fake gRPC monitor on loopback,
// and a bare gRPC client sending the same 10,000 RegisterResource calls with the same
// parallelism (the roots first, then the rest, as many in flight as the runtime allows itself). The
// fake monitor runs in a child process so that the peak RSS reported is the program's alone; run
// one case per process
// (--benchmark_filter) to read each case's figure.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_item.h"
#include "kestro/internal/context_state.h"
#include "kestro/mocks/mocks.h"
#include "kestro/run.h"
#include "proto/connection.h"
#include "proto/grpc_clients.h"
#include "proto/testing/fake_services.h"

namespace kestro {
namespace {

constexpr int kResources = 10'000;
constexpr int kRoots = 100;

using bench::Item;
using bench::ItemArgs;

Error Body(Context& ctx) {
  std::vector<std::shared_ptr<Item>> items;
  items.reserve(kResources);
  for (int i = 0; i < kResources; ++i) {
    ItemArgs args;
    if (i < kRoots) {
      args.A = String("a" + std::to_string(i));
      args.B = String("b");
      args.C = String("c");
    } else {
      const std::shared_ptr<Item>& root = items[static_cast<size_t>(i % kRoots)];
      args.A = root->A;
      args.B = root->ID().ToStringOutput();
      args.C = root->URN().ToStringOutput();
    }
    auto item = std::make_shared<Item>();
    if (Error err =
            ctx.RegisterResource("bench:index:Item", "item" + std::to_string(i), args, item)) {
      return err;
    }
    items.push_back(std::move(item));
  }
  return Error();
}

class EchoMocks final : public mocks::MockResourceMonitor {
 public:
  Result<resource::PropertyMap> Call(const mocks::MockCallArgs&) override {
    return resource::PropertyMap{};
  }
  Result<mocks::MockResource> NewResource(const mocks::MockResourceArgs& args) override {
    return mocks::MockResource{.ID = args.Name, .State = args.Inputs};
  }
};

// A fake monitor on 127.0.0.1 that echoes the inputs back as outputs.
kestrorpc::testing::Handlers EchoHandlers() {
  kestrorpc::testing::Handlers h;
  h.register_resource =
      [](const kestrorpc::RegisterResourceRequest& req,
         kestrorpc::RegisterResourceResponse* resp) -> std::optional<grpc::Status> {
    resp->set_urn("urn:kestro:bench::bench::" + req.type() + "::" + req.name());
    if (req.custom()) resp->set_id(req.name());
    *resp->mutable_object() = req.object();
    return grpc::Status::OK;
  };
  return h;
}

void ReportPeakRSS(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["resources"] = kResources;
}

void RunProgram(benchmark::State& state, RunInfo info) {
  for (auto _ : state) {
    auto ctx = NewContext(CallContext::Background(), info);
    if (!ctx.ok()) {
      state.SkipWithError(ctx.error().Message().c_str());
      return;
    }
    Error err = RunWithContext(*ctx.value(), Body);
    if (err) state.SkipWithError(err.Message().c_str());
    (void)ctx.value()->Close();  // nothing to report: the context only held mock clients
    ctx.value().reset();         // breaks the cycles between the resources and their outputs
    internal::TaskTracker::WaitIdle();
  }
  ReportPeakRSS(state);
}

RunInfo BaseInfo() {
  RunInfo info;
  info.Project = "bench";
  info.Stack = "bench";
  return info;
}

void BM_ProgramAgainstMocks(benchmark::State& state) {
  RunInfo info = BaseInfo();
  info.Mocks = std::make_shared<EchoMocks>();
  RunProgram(state, info);
}
BENCHMARK(BM_ProgramAgainstMocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The address of the fake monitor the child process serves (see main).
std::string& ServerAddress() {
  static std::string* address = new std::string();
  return *address;
}

void BM_ProgramAgainstGrpcMonitor(benchmark::State& state) {
  RunInfo info = BaseInfo();
  info.MonitorAddr = ServerAddress();
  info.EngineAddr = ServerAddress();
  RunProgram(state, info);
}
BENCHMARK(BM_ProgramAgainstGrpcMonitor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The same calls from a bare client: the roots, then the rest at once, each request carrying the
// three input properties.
void BM_BareGrpcClient(benchmark::State& state) {
  auto conn = kestrorpc::OpenConnection(ServerAddress());
  std::unique_ptr<kestrorpc::ResourceMonitorClient> client =
      kestrorpc::NewResourceMonitorClient(*conn);
  auto request = [](int i) {
    kestrorpc::RegisterResourceRequest req;
    req.set_type("bench:index:Item");
    req.set_name("item" + std::to_string(i));
    req.set_custom(true);
    auto& fields = *req.mutable_object()->mutable_fields();
    fields["a"].set_string_value("a" + std::to_string(i % kRoots));
    fields["b"].set_string_value("item" + std::to_string(i % kRoots));
    fields["c"].set_string_value("urn:kestro:bench::bench::bench:index:Item::item" +
                                 std::to_string(i % kRoots));
    req.set_acceptsecrets(true);
    req.set_acceptresources(true);
    return req;
  };
  for (auto _ : state) {
    // At most as many calls in flight as the runtime allows itself.
    std::mutex mu;
    std::condition_variable cv;
    int in_flight = 0;
    auto send = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return in_flight < internal::ContextState::kRegistrationsInFlight; });
          ++in_flight;
        }
        client->RegisterResource(CallContext::Background(), request(i),
                                 [&](Result<kestrorpc::RegisterResourceResponse>) {
                                   std::lock_guard lock(mu);
                                   --in_flight;
                                   cv.notify_all();
                                 });
      }
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return in_flight == 0; });
    };
    send(0, kRoots);
    send(kRoots, kResources);
  }
  ReportPeakRSS(state);
}
BENCHMARK(BM_BareGrpcClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Starts the fake monitor in a child process before this process uses gRPC; returns its pid.
pid_t StartServer() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    kestrorpc::testing::FakeServices server(EchoHandlers());
    const std::string& address = server.address();
    (void)!write(fds[1], address.data(), address.size());
    close(fds[1]);
    pause();  // until the parent kills it
    _exit(0);
  }
  close(fds[1]);
  char buf[128];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ServerAddress().assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return pid;
}

}  // namespace
}  // namespace kestro

int main(int argc, char** argv) {
  const pid_t server = kestro::StartServer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  return 0;
}
