// Costs of the output core: creating, settling and awaiting outputs, chains of applies, and many
// applies pending at once (heap bytes per pending output-plus-apply, including the two output
// handles the benchmark keeps, and the number of threads).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kestro/apply.h"
#include "kestro/families.h"

namespace kestro {
namespace {

using IntOut = IntOutput;

// Heap bytes in use (allocator bookkeeping included), so freed memory that the process keeps
// does not hide new allocations the way resident-set figures do.
size_t HeapInUse() { return mallinfo2().uordblks; }

int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

const CallContext kBackground = CallContext::Background();

void BM_CreateSettleAwait(benchmark::State& state) {
  for (auto _ : state) {
    auto group = std::make_shared<workGroup>();
    for (int i = 0; i < state.range(0); ++i) {
      IntOut o = newOutput<IntOut>(group, {});
      o.getState()->resolve(Value::Of(i), true, false, {});
      benchmark::DoNotOptimize(o.getState()->await(kBackground));
    }
    group->Wait();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateSettleAwait)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ApplyChain(benchmark::State& state) {
  for (auto _ : state) {
    IntOut head = newOutput<IntOut>(nullptr, {});
    IntOut chain = head;
    for (int i = 0; i < state.range(0); ++i) chain = chain.ApplyT([](int n) { return n + 1; });
    head.getState()->resolve(Value::Of(0), true, false, {});
    benchmark::DoNotOptimize(chain.getState()->await(kBackground));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyChain)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Many applies pending on unresolved sources, then all resolved. Reports the resident memory per
// pending output-plus-apply and the thread count while they are pending.
void BM_PendingApplies(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double bytes_per = 0;
  int threads = 0;
  for (auto _ : state) {
    std::vector<IntOut> sources;
    std::vector<IntOut> results;
    sources.reserve(n);
    results.reserve(n);
    internal::TaskTracker::WaitIdle();
    const size_t before = HeapInUse();
    for (int i = 0; i < n; ++i) {
      sources.push_back(newOutput<IntOut>(nullptr, {}));
      results.push_back(sources.back().ApplyT([](int v) { return v * 2; }));
    }
    // Let every apply task reach its suspension point.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t after = HeapInUse();
    bytes_per = static_cast<double>(after - before) / n;
    threads = Threads();
    for (int i = 0; i < n; ++i) sources[i].getState()->resolve(Value::Of(i), true, false, {});
    for (auto& r : results) benchmark::DoNotOptimize(r.getState()->await(kBackground));
    internal::TaskTracker::WaitIdle();
  }
  state.counters["bytes_per_pending"] = bytes_per;
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PendingApplies)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kestro

BENCHMARK_MAIN();
