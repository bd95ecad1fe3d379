// Throughput of the property wire encoding on a map of about 10 MiB (nested objects, arrays,
// strings, numbers, secrets), each way, against protobuf's own JSON-to-Struct parse of the same
// data: the reference cost of building a Struct.
#include <benchmark/benchmark.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <string>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/unmarshal.h"

namespace kestro::resource::plugin {
namespace {

// Builds the same map on each call: values depend only on the loop indexes, so runs are
// comparable. Each of the 23,500 entries holds a string, a number, an array of eight strings, a
// nested object and a secret, so one pass crosses all these kinds of value.
PropertyMap TestMap() {
  PropertyMap map;
  for (int i = 0; i < 23'500; ++i) {
    PropertyMap nested;
    nested["a"] = NewNumberProperty(i * 0.5);
    nested["b"] = NewBoolProperty(i % 2 == 0);
    nested["c"] = NewStringProperty(std::string(32, 'c'));
    PropertyValue::Array tags;
    for (int t = 0; t < 8; ++t)
      tags.push_back(NewStringProperty("tag-" + std::to_string(t) + "-0123456789"));
    PropertyMap entry;
    entry["name"] = NewStringProperty("resource-" + std::to_string(i) + std::string(48, 'n'));
    entry["size"] = NewNumberProperty(i);
    entry["tags"] = NewArrayProperty(std::move(tags));
    entry["nested"] = PropertyValue(std::move(nested));
    entry["password"] = MakeSecret(NewStringProperty(std::string(32, 's')));
    map["res" + std::to_string(i)] = PropertyValue(std::move(entry));
  }
  return map;
}

// Shared by the set-up and both property benchmarks, so unmarshalling reads the form that
// marshalling was asked to write.
const MarshalOptions kOptions{.KeepUnknowns = true, .KeepSecrets = true};

// Members initialise in declaration order and each is derived from the one before: the map, its
// wire form, then the JSON text of that. Reordering them would read a member before it is built.
struct Data {
  PropertyMap map = TestMap();
  google::protobuf::Struct wire = *MarshalProperties(map, kOptions);
  std::string json = [this] {
    std::string out;
    (void)google::protobuf::util::MessageToJsonString(wire, &out);
    return out;
  }();
};

// Built on the first call and shared by the three benchmarks. Each calls this before its timing
// loop, so building the data is not measured. The object is never deleted, so no destructor runs
// at exit.
const Data& TheData() {
  static const Data* data = new Data();
  return *data;
}

// All three benchmarks count the JSON text's length as the bytes of one iteration, even those that
// handle no text, so their throughputs compare directly. Call it after the loop, when the
// iteration count is final.
void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(TheData().json.size()));
  state.counters["MiB"] = static_cast<double>(TheData().json.size()) / (1 << 20);
}

void BM_Marshal(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) benchmark::DoNotOptimize(MarshalProperties(d.map, kOptions));
  SetBytes(state);
}
BENCHMARK(BM_Marshal)->Unit(benchmark::kMillisecond);

void BM_Unmarshal(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) benchmark::DoNotOptimize(UnmarshalProperties(&d.wire, kOptions));
  SetBytes(state);
}
BENCHMARK(BM_Unmarshal)->Unit(benchmark::kMillisecond);

// The reference: protobuf building the same Struct from its JSON text.
void BM_ProtobufJsonToStruct(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    // A fresh message for each iteration, so the parse starts from an empty Struct, and creating
    // and destroying it is part of the measured time.
    google::protobuf::Struct s;
    benchmark::DoNotOptimize(google::protobuf::util::JsonStringToMessage(d.json, &s));
  }
  SetBytes(state);
}
BENCHMARK(BM_ProtobufJsonToStruct)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro::resource::plugin

BENCHMARK_MAIN();
