// Cost of registrations at scale: a program registering N custom resources (N = 1,000, 10,000,
// 100,000 by default), each with three inputs; the first 100 take plain values, every other
// resource takes its inputs from one of those (its output, ID and URN). Each run of the program is
// measured beside a bare gRPC client that sends the same RegisterResource calls with the same
// parallelism (the roots, then the rest, as many in flight as the runtime allows itself) to the
// same fake monitor on loopback.
//
// The monitor runs in a child process of its own, and every case runs in a fresh child process, so
// that each peak RSS is that one case's alone. Allocations are counted by the replaced global
// operator new of this binary (it sees the C++ allocations of the runtime, gRPC's C++ layer and
// protobuf; gRPC core's own C allocations are not counted, for either side).
//
//   build/default/bin/scale_bench              # 1000 10000 100000
//   build/default/bin/scale_bench 10000 50000  # chosen sizes
//   heaptrack build/default/bin/scale_bench --in-process program 10000 [monitor-delay-us]
//       one case in this process, for a profiler; a delay in the monitor's answers keeps the
//       registrations waiting for the wire as they do at full speed
//   heaptrack build/default/bin/scale_bench --in-process-kept program 10000 [monitor-delay-us]
//       the same, but the process ends as soon as every registration has been answered, before
//       anything is freed: the profiler's "leaked" figures are then what the run keeps
//   build/default/bin/scale_bench --startup [runs]
//       start-up: from exec to the stack's registration reaching the monitor, for a program with
//       an empty body, the deployment program and a bare client, interleaved
//
// Columns: wall time, peak RSS, operator-new calls per resource, and for the program the heap it
// still holds per resource once every registration has been answered (until the run ends).
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bench_item.h"
#include "kestro/internal/context_state.h"
#include "kestro/run.h"
#include "proto/connection.h"
#include "proto/grpc_clients.h"
#include "proto/testing/fake_services.h"

// ---- Counting allocator ------------------------------------------------------------------------

namespace {

// Off in the timed runs: the counters are shared atomics, which would slow the side that allocates
// more by more than its allocations themselves cost.
bool g_counting = true;
std::atomic<uint64_t> g_allocations{0};
std::atomic<int64_t> g_live_bytes{0};
std::atomic<int64_t> g_peak_live_bytes{0};

void* CountedAlloc(size_t size, size_t align, bool nothrow) {
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(size == 0 ? 1 : size);
  } else if (posix_memalign(&p, align, size == 0 ? align : size) != 0) {
    p = nullptr;
  }
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (!g_counting) return p;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const int64_t size_used = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t live = g_live_bytes.fetch_add(size_used, std::memory_order_relaxed) + size_used;
  int64_t peak = g_peak_live_bytes.load(std::memory_order_relaxed);
  while (live > peak && !g_peak_live_bytes.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  if (!g_counting) {
    std::free(p);
    return;
  }
  g_live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return CountedAlloc(n, 0, false); }
void* operator new[](size_t n) { return CountedAlloc(n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n, 0, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n, 0, true); }
void* operator new(size_t n, std::align_val_t a) {
  return CountedAlloc(n, static_cast<size_t>(a), false);
}
void* operator new[](size_t n, std::align_val_t a) {
  return CountedAlloc(n, static_cast<size_t>(a), false);
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return CountedAlloc(n, static_cast<size_t>(a), true);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return CountedAlloc(n, static_cast<size_t>(a), true);
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  CountedFree(p);
}

namespace kestro {
namespace {

constexpr int kRoots = 100;
constexpr int kInFlight = internal::ContextState::kRegistrationsInFlight;

using bench::Item;
using bench::ItemArgs;

// The monotonic clock in nanoseconds; one clock for every process of the machine.
int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A fake monitor that echoes the inputs back as outputs, each answer after `delay_us`. When
// `stack_fd` is open, the monitor writes to it the time at which each stack registration arrived.
kestrorpc::testing::Handlers EchoHandlers(int delay_us, int stack_fd) {
  kestrorpc::testing::Handlers h;
  h.register_resource =
      [delay_us, stack_fd](
          const kestrorpc::RegisterResourceRequest& req,
          kestrorpc::RegisterResourceResponse* resp) -> std::optional<grpc::Status> {
    if (stack_fd >= 0 && req.type() == "kestro:kestro:Stack") {
      const int64_t now = MonotonicNanos();
      (void)!write(stack_fd, &now, sizeof now);
    }
    if (delay_us > 0) usleep(static_cast<useconds_t>(delay_us));
    resp->set_urn("urn:kestro:bench::bench::" + req.type() + "::" + req.name());
    if (req.custom()) resp->set_id(req.name());
    *resp->mutable_object() = req.object();
    return grpc::Status::OK;
  };
  return h;
}

// What one case reports to the parent through a pipe.
struct Measurement {
  bool ok = false;
  char error[200] = {};
  double wall_ms = 0;
  uint64_t allocations = 0;
  int64_t retained_bytes = -1;  // the program only
  int64_t peak_heap_bytes = 0;  // the C++ heap's peak, over what was live at the start
};

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SetError(Measurement& m, const std::string& message) {
  std::snprintf(m.error, sizeof m.error, "%s", message.c_str());
}

// Set by `--in-process-kept`: the monitor to stop, once what the run keeps has been measured,
// before the process ends without freeing anything.
pid_t g_stop_at_kept_server = 0;

Measurement RunProgram(const std::string& address, int n) {
  Measurement m;
  RunInfo info;
  info.Project = "bench";
  info.Stack = "bench";
  info.MonitorAddr = address;
  info.EngineAddr = address;
  const uint64_t allocations_before = g_allocations.load();
  const Clock::time_point start = Clock::now();
  auto ctx = NewContext(CallContext::Background(), info);
  if (!ctx.ok()) {
    SetError(m, ctx.error().Message());
    return m;
  }
  const int64_t live_before = g_live_bytes.load();
  g_peak_live_bytes.store(live_before);
  std::vector<std::shared_ptr<Item>> items;
  items.reserve(static_cast<size_t>(n));
  Error err = RunWithContext(*ctx.value(), [&](Context& c) -> Error {
    for (int i = 0; i < n; ++i) {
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
      if (Error e =
              c.RegisterResource("bench:index:Item", "item" + std::to_string(i), args, item)) {
        return e;
      }
      items.push_back(std::move(item));
    }
    return Error();
  });
  m.wall_ms = MillisSince(start);
  m.allocations = g_allocations.load() - allocations_before;
  // Every registration has been answered; what is still live is what the run keeps per resource
  // (the resource objects, their outputs and the context's records of them).
  m.retained_bytes = g_live_bytes.load() - live_before;
  m.peak_heap_bytes = g_peak_live_bytes.load() - live_before;
  if (g_stop_at_kept_server > 0) {
    std::printf("kept %.0f B/res\n", static_cast<double>(m.retained_bytes) / n);
    std::fflush(stdout);
    kill(g_stop_at_kept_server, SIGTERM);
    waitpid(g_stop_at_kept_server, nullptr, 0);
    _exit(err ? 1 : 0);
  }
  if (err) {
    SetError(m, err.Message());
    return m;
  }
  m.ok = true;
  return m;
}

kestrorpc::RegisterResourceRequest BareRequest(int i) {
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
}

Measurement RunBare(const std::string& address, int n) {
  Measurement m;
  const uint64_t allocations_before = g_allocations.load();
  const int64_t live_before = g_live_bytes.load();
  g_peak_live_bytes.store(live_before);
  const Clock::time_point start = Clock::now();
  auto conn = kestrorpc::OpenConnection(address);
  if (!conn.ok()) {
    SetError(m, conn.error().Message());
    return m;
  }
  std::unique_ptr<kestrorpc::ResourceMonitorClient> client =
      kestrorpc::NewResourceMonitorClient(conn.value());
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0;
  int failed = 0;
  auto send = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return in_flight < kInFlight; });
        ++in_flight;
      }
      client->RegisterResource(CallContext::Background(), BareRequest(i),
                               [&](Result<kestrorpc::RegisterResourceResponse> r) {
                                 std::lock_guard lock(mu);
                                 if (!r.ok()) ++failed;
                                 --in_flight;
                                 cv.notify_all();
                               });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return in_flight == 0; });
  };
  send(0, std::min(n, kRoots));
  send(std::min(n, kRoots), n);
  m.wall_ms = MillisSince(start);
  m.allocations = g_allocations.load() - allocations_before;
  m.peak_heap_bytes = g_peak_live_bytes.load() - live_before;
  if (failed > 0) {
    SetError(m, std::to_string(failed) + " calls failed");
    return m;
  }
  m.ok = true;
  return m;
}

struct CaseResult {
  Measurement m;
  double peak_rss_mb = 0;
  double cpu_ms = 0;  // the case process's user and system time, its start-up included
};

// Runs one case in a fresh child process; its peak RSS is the child's. Without `counting`, the
// case's allocations are not counted (its allocation and heap figures are then zero).
CaseResult RunCase(Measurement (*run)(const std::string&, int), const std::string& address, int n,
                   bool counting) {
  CaseResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    SetError(result.m, "pipe failed");
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_counting = counting;
    Measurement m = run(address, n);
    (void)!write(fds[1], &m, sizeof m);
    close(fds[1]);
    _exit(0);  // the measurement is taken; teardown is not part of it
  }
  close(fds[1]);
  Measurement m;
  const ssize_t got = read(fds[0], &m, sizeof m);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (got != static_cast<ssize_t>(sizeof m)) {
    SetError(m,
             "the case's process ended without a result (status " + std::to_string(status) + ")");
  }
  result.m = m;
  result.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  result.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  return result;
}

// Starts the fake monitor in a child process before this process uses gRPC; returns its pid.
pid_t StartServer(std::string* address, int delay_us = 0, int stack_fd = -1) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    kestrorpc::testing::FakeServices server(EchoHandlers(delay_us, stack_fd));
    (void)!write(fds[1], server.address().data(), server.address().size());
    close(fds[1]);
    pause();  // until the parent kills it
    _exit(0);
  }
  close(fds[1]);
  char buf[128];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  address->assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return pid;
}

void PrintUsage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [resources...]\n       %s --in-process program|bare resources "
               "[monitor-delay-us]\n       %s --in-process-kept program resources "
               "[monitor-delay-us]\n       %s --startup [runs]\n",
               self, self, self, self);
}

// Starts `path` with the engine's variables pointing at `address` and returns the milliseconds
// from just before its exec to its stack registration reaching the monitor (read from
// `stack_fd`), or a negative number when it sent none. The process is waited for.
double TimeStartUp(const char* path, const std::string& address, int stack_fd) {
  const std::string monitor = "KESTRO_MONITOR=" + address;
  const std::string engine = "KESTRO_ENGINE=" + address;
  std::vector<std::string> vars = {monitor, engine, "KESTRO_PROJECT=bench", "KESTRO_STACK=bench"};
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program's own output (a body that fails, say) is not part of the measurement.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int64_t start = MonotonicNanos();
  const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // The monitor wrote the arrival before it answered, so it is in the pipe by now.
  int64_t arrived = 0;
  pollfd p{stack_fd, POLLIN, 0};
  if (poll(&p, 1, 1000) != 1 || read(stack_fd, &arrived, sizeof arrived) != sizeof arrived) {
    return -1;
  }
  return static_cast<double>(arrived - start) / 1e6;
}

// The start-up case: each side `runs` times, interleaved; prints the median and the range.
int RunStartUp(int runs) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::string address;
  const pid_t server = StartServer(&address, 0, fds[1]);
  close(fds[1]);
  if (server <= 0 || address.empty()) return 1;
  struct Side {
    const char* label;
    const char* path;
    std::vector<double> ms;
  };
  std::vector<Side> sides = {{"program (empty body)", KESTRO_STARTUP_PROGRAM, {}},
#ifdef KESTRO_DEPLOYMENT_PROGRAM
                             {"deployment program", KESTRO_DEPLOYMENT_PROGRAM, {}},
#endif
                             {"bare client", KESTRO_STARTUP_BARE_CLIENT, {}}};
  int failures = 0;
  for (int r = 0; r < runs; ++r) {
    for (Side& side : sides) {
      const double ms = TimeStartUp(side.path, address, fds[0]);
      if (ms < 0) {
        ++failures;
      } else {
        side.ms.push_back(ms);
      }
    }
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  close(fds[0]);
  const Side& bare = sides.back();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf("%-22s | %9s | %15s | %8s\n", "exec -> stack at monitor", "median ms", "range ms",
              "vs bare");
  for (const Side& side : sides) {
    if (side.ms.empty()) continue;
    const auto [lo, hi] = std::minmax_element(side.ms.begin(), side.ms.end());
    std::printf("%-24s | %9.1f | %6.1f - %6.1f | %7.2fx\n", side.label, median(side.ms), *lo, *hi,
                median(side.ms) / median(bare.ms));
  }
  if (failures > 0) std::fprintf(stderr, "%d start-ups sent no stack registration\n", failures);
  return failures == 0 ? 0 : 1;
}

// Runs one case in this process (its peak RSS includes the parent's), for a profiler.
int RunInProcess(const std::string& which, int n, int delay_us, bool stop_at_kept) {
  Measurement (*run)(const std::string&, int) = which == "program" ? RunProgram
                                                : which == "bare"  ? RunBare
                                                                   : nullptr;
  if (run == nullptr || n <= 0) return 2;
  std::string address;
  const pid_t server = StartServer(&address, delay_us);
  if (server <= 0 || address.empty()) return 1;
  if (stop_at_kept) g_stop_at_kept_server = server;
  const Measurement m = run(address, n);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "%s, %d resources: %.0f ms, peak RSS %.0f MB, peak heap %.1f MB, %.0f allocs/res, "
      "kept %.0f B/res%s%s\n",
      which.c_str(), n, m.wall_ms, static_cast<double>(usage.ru_maxrss) / 1024.0,
      static_cast<double>(m.peak_heap_bytes) / (1024.0 * 1024.0),
      static_cast<double>(m.allocations) / n, static_cast<double>(m.retained_bytes) / n,
      m.ok ? "" : ": ", m.error);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return m.ok ? 0 : 1;
}

int Main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--startup") {
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    if (runs <= 0 || argc > 3) {
      PrintUsage(argv[0]);
      return 2;
    }
    return RunStartUp(runs);
  }
  if (argc > 1 &&
      (std::string(argv[1]) == "--in-process" || std::string(argv[1]) == "--in-process-kept")) {
    const bool kept = std::string(argv[1]) == "--in-process-kept";
    const bool program = argc > 2 && std::string(argv[2]) == "program";
    const int status =
        (argc == 4 || argc == 5) && (program || !kept)
            ? RunInProcess(argv[2], std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0, kept)
            : 2;
    if (status == 2) PrintUsage(argv[0]);
    return status;
  }
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    if (n <= 0) {
      PrintUsage(argv[0]);
      return 2;
    }
    sizes.push_back(n);
  }
  if (sizes.empty()) sizes = {1'000, 10'000, 100'000};

  std::string address;
  const pid_t server = StartServer(&address);
  if (server <= 0 || address.empty()) {
    std::fprintf(stderr, "could not start the fake monitor\n");
    return 1;
  }
  std::printf("%9s | %22s | %22s | %19s | %13s | %10s | %10s\n", "resources",
              "wall ms ours/bare (x)", "CPU ms ours/bare (x)", "peak RSS MB (x)", "peak heap MB",
              "allocs/res", "kept B/res");
  int failures = 0;
  for (int n : sizes) {
    // The counted runs give the allocation and heap figures; the timed runs, interleaved with
    // them, the wall times and peak RSS.
    CaseResult ours = RunCase(RunProgram, address, n, true);
    CaseResult bare = RunCase(RunBare, address, n, true);
    const CaseResult ours_timed = RunCase(RunProgram, address, n, false);
    const CaseResult bare_timed = RunCase(RunBare, address, n, false);
    ours.m.wall_ms = ours_timed.m.wall_ms;
    bare.m.wall_ms = bare_timed.m.wall_ms;
    ours.peak_rss_mb = ours_timed.peak_rss_mb;
    bare.peak_rss_mb = bare_timed.peak_rss_mb;
    ours.cpu_ms = ours_timed.cpu_ms;
    bare.cpu_ms = bare_timed.cpu_ms;
    for (const CaseResult* r :
         {&std::as_const(ours), &std::as_const(bare), &ours_timed, &bare_timed}) {
      if (!r->m.ok) {
        std::fprintf(stderr, "%s, %d resources: %s\n",
                     r == &ours || r == &ours_timed ? "program" : "bare client", n, r->m.error);
        ++failures;
      }
    }
    const double per = static_cast<double>(n);
    constexpr double kMB = 1024.0 * 1024.0;
    std::printf(
        "%9d | %7.0f/%6.0f (%4.2fx) | %7.0f/%6.0f (%4.2fx) | %5.0f/%4.0f (%5.2fx) | %6.1f/%6.1f | "
        "%5.0f/%4.0f | %10.0f\n",
        n, ours.m.wall_ms, bare.m.wall_ms, ours.m.wall_ms / bare.m.wall_ms, ours.cpu_ms,
        bare.cpu_ms, ours.cpu_ms / bare.cpu_ms, ours.peak_rss_mb, bare.peak_rss_mb,
        ours.peak_rss_mb / bare.peak_rss_mb, static_cast<double>(ours.m.peak_heap_bytes) / kMB,
        static_cast<double>(bare.m.peak_heap_bytes) / kMB,
        static_cast<double>(ours.m.allocations) / per,
        static_cast<double>(bare.m.allocations) / per,
        static_cast<double>(ours.m.retained_bytes) / per);
    std::fflush(stdout);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestro

int main(int argc, char** argv) { return kestro::Main(argc, argv); }
