// Reading JSON and YAML documents (and the run's configuration) whose objects have many keys: the
// cost must grow as n log n in the number of keys (a reader whose key lookup scans the object grows
// as n squared: about 27 s for 100,000 keys). Each benchmark reads one object of n keys, and
// reports the time per key.
//   build/<preset>/bin/document_bench
#include <benchmark/benchmark.h>

#include <string>

#include "common/encoding/json.h"
#include "common/encoding/marshaler.h"
#include "common/env/store.h"
#include "kestro/run_info.h"

namespace kestro {
namespace {

using encoding::ParseJson;
using encoding::Tree;
using encoding::TreeEqual;
using encoding::YAML;

// {"key-0000000": "value", ...} with `n` keys: 1 MB for 100,000 keys.
std::string JsonObject(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ",";
    text += "\"key-" + std::to_string(i) + "\":\"value\"";
  }
  return text + "}";
}

// The same object as a YAML block mapping.
std::string YamlMapping(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "key-" + std::to_string(i) + ": value\n";
  return text;
}

void Report(benchmark::State& state, size_t bytes) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.SetComplexityN(state.range(0));
}

void BM_ParseJsonObject(benchmark::State& state) {
  const std::string text = JsonObject(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Result<Tree> tree = ParseJson(text);
    if (!tree.ok() || tree->size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the document did not read back");
    }
    benchmark::DoNotOptimize(tree);
  }
  Report(state, text.size());
}
BENCHMARK(BM_ParseJsonObject)
    ->RangeMultiplier(10)
    ->Range(100, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_UnmarshalYamlMapping(benchmark::State& state) {
  const std::string text = YamlMapping(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Result<Tree> tree = YAML.Unmarshal(text);
    if (!tree.ok() || tree->size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the document did not read back");
    }
    benchmark::DoNotOptimize(tree);
  }
  Report(state, text.size());
}
BENCHMARK(BM_UnmarshalYamlMapping)
    ->RangeMultiplier(10)
    ->Range(100, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// The run information of a configuration of n values (KESTRO_CONFIG).
void BM_ReadRunInfoConfig(benchmark::State& state) {
  const std::string text = JsonObject(static_cast<int>(state.range(0)));
  env::MapStore env;
  env.Set("KESTRO_CONFIG", text);
  for (auto _ : state) {
    RunInfo info = ReadRunInfo(env);
    if (info.Config.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the configuration did not read back");
    }
    benchmark::DoNotOptimize(info);
  }
  Report(state, text.size());
}
BENCHMARK(BM_ReadRunInfoConfig)
    ->RangeMultiplier(10)
    ->Range(100, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// Comparing two large objects, which finds every key of one in the other.
void BM_TreeEqualObjects(benchmark::State& state) {
  Result<Tree> a = ParseJson(JsonObject(static_cast<int>(state.range(0))));
  Tree b = *a;
  for (auto _ : state) benchmark::DoNotOptimize(TreeEqual(*a, b));
  Report(state, 0);
}
BENCHMARK(BM_TreeEqualObjects)
    ->RangeMultiplier(10)
    ->Range(100, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace
}  // namespace kestro

BENCHMARK_MAIN();
