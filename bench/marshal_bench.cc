// The cost of the typed marshalling walks against the wire encoding beneath them, for a record of
// 1,000 fields and a list of 100,000 strings, each way:
//
//   marshal:    typed value --marshalInputs--> PropertyMap --MarshalProperties--> Struct
//   unmarshal:  Struct --UnmarshalProperties--> PropertyMap --unmarshalOutput--> typed value
//
// Each step is measured on its own ("Walk" is the typed step, "Wire" the PropertyMap <-> Struct
// step, which is where protobuf works) and both together ("Total"), so the share of the time
// spent outside protobuf is Walk / Total. `per_item` is the time per field or element. Times are
// wall-clock: the marshalling walk runs on the executor's workers while the caller waits.
#include <benchmark/benchmark.h>
#include <google/protobuf/struct.pb.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/unmarshal.h"
#include "common/types/type.h"
#include "common/util/contract/contract.h"
#include "common/util/sprintf.h"
#include "kestro/context.h"
#include "kestro/internal/task.h"
#include "kestro/marshal_inputs.h"
#include "kestro/unmarshal_output.h"

namespace kestro {
namespace {

using resource::PropertyMap;
using resource::PropertyValue;
namespace plugin = resource::plugin;
namespace contract = util::contract;

// A record of 1,000 fields: 400 strings, 300 numbers and 300 booleans.
struct Wide {
  std::array<std::string, 400> s;
  std::array<double, 300> d;
  std::array<bool, 300> b;

  static TypeDecl KestroDescribe();
};
constexpr int64_t kWideFields = 1000;

// A field accessor is a plain function of the record, so each element gets its own.
template <auto Member, size_t I>
void* ElementOf(void* r) {
  return &(static_cast<Wide*>(r)->*Member)[I];
}

template <auto Member, class T, size_t... I>
void AddFields(TypeDecl& decl, const char* name, const char* tag, std::index_sequence<I...>) {
  // An array rather than a fold: hundreds of fields exceed a compiler's fold-nesting limit.
  static constexpr void* (*kAccessors[])(void*) = {&ElementOf<Member, I>...};
  for (size_t i = 0; i < sizeof...(I); ++i) {
    decl.AddField(Field{Sprintf("%s%d", name, i), &TypeOf<T>, Sprintf("%s%d", tag, i), true,
                        kAccessors[i], "", false});
  }
}

TypeDecl Wide::KestroDescribe() {
  TypeDecl decl = RecordDecl<Wide>("bench.Wide");
  AddFields<&Wide::s, std::string>(decl, "S", "s", std::make_index_sequence<400>());
  AddFields<&Wide::d, double>(decl, "D", "d", std::make_index_sequence<300>());
  AddFields<&Wide::b, bool>(decl, "B", "b", std::make_index_sequence<300>());
  return decl;
}

// A list of 100,000 strings, in the one property "items".
struct Strings {
  std::vector<std::string> Items;
  static TypeDecl KestroDescribe() {
    return RecordDecl<Strings>("bench.Strings").Field<&Strings::Items>("Items", "items");
  }
};
constexpr int64_t kListElements = 100'000;

// The options of a registration's answer (and close to those of its inputs).
const plugin::MarshalOptions kOptions{
    .KeepUnknowns = true, .KeepSecrets = true, .KeepResources = true};

// One data set: the typed value, its property map and its wire form.
template <class T>
struct Data {
  Value typed;
  PropertyMap props;
  PropertyValue object;  // props as the one value unmarshalling takes
  google::protobuf::Struct wire;
};

template <class T>
Data<T> MakeData(T value) {
  Data<T> d;
  d.typed = Value::Of(std::move(value));
  MarshalledInputs m = internal::RunSync(marshalInputs(d.typed));
  contract::Assertf(!m.err, "marshalling the data: %v", m.err);
  d.props = std::move(m.props);
  d.object = PropertyValue(d.props);
  Result<google::protobuf::Struct> wire = plugin::MarshalProperties(d.props, kOptions);
  contract::Assertf(wire.ok(), "encoding the data: %v", wire.error());
  d.wire = std::move(*wire);
  return d;
}

const Data<Wide>& WideData() {
  static const auto* data = [] {
    Wide w;
    for (size_t i = 0; i < w.s.size(); ++i) w.s[i] = "value-" + std::to_string(i);
    for (size_t i = 0; i < w.d.size(); ++i) w.d[i] = static_cast<double>(i) * 1.5;
    for (size_t i = 0; i < w.b.size(); ++i) w.b[i] = i % 2 == 0;
    return new Data<Wide>(MakeData(std::move(w)));
  }();
  return *data;
}

const Data<Strings>& ListData() {
  static const auto* data = [] {
    Strings s;
    s.Items.reserve(kListElements);
    for (int64_t i = 0; i < kListElements; ++i) s.Items.push_back("element-" + std::to_string(i));
    return new Data<Strings>(MakeData(std::move(s)));
  }();
  return *data;
}

Context& TheContext() {
  static Context* const ctx = [] {
    Result<std::unique_ptr<Context>> c = NewContext(CallContext::Background(), RunInfo{});
    contract::Assertf(c.ok(), "making the context: %v", c.error());
    return std::move(*c).release();
  }();
  return *ctx;
}

void PerItem(benchmark::State& state, int64_t items) {
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// ---- The steps ----------------------------------------------------------------------------------

PropertyMap MarshalWalk(const Value& typed) {
  return internal::RunSync(marshalInputs(typed)).props;
}

google::protobuf::Struct Encode(const PropertyMap& props) {
  return *plugin::MarshalProperties(props, kOptions);
}

PropertyMap Decode(const google::protobuf::Struct& wire) {
  return *plugin::UnmarshalProperties(&wire, kOptions);
}

template <class T>
bool UnmarshalWalk(const PropertyValue& object, T& dest) {
  return *unmarshalOutput(TheContext(), object, ValueRef::To(dest));
}

template <class T>
void Run(benchmark::State& state, const Data<T>& d, int64_t items) {
  const int64_t step = state.range(0);
  T dest;
  for (auto _ : state) {
    switch (step) {
      case 0:  // marshal: walk
        benchmark::DoNotOptimize(MarshalWalk(d.typed));
        break;
      case 1:  // marshal: wire
        benchmark::DoNotOptimize(Encode(d.props));
        break;
      case 2:  // marshal: total
        benchmark::DoNotOptimize(Encode(MarshalWalk(d.typed)));
        break;
      case 3:  // unmarshal: wire
        benchmark::DoNotOptimize(Decode(d.wire));
        break;
      case 4:  // unmarshal: walk
        benchmark::DoNotOptimize(UnmarshalWalk(d.object, dest));
        break;
      default:  // unmarshal: total
        benchmark::DoNotOptimize(UnmarshalWalk(PropertyValue(Decode(d.wire)), dest));
        break;
    }
  }
  PerItem(state, items);
}

const char* const kSteps[] = {"Marshal/Walk",   "Marshal/Wire",   "Marshal/Total",
                              "Unmarshal/Wire", "Unmarshal/Walk", "Unmarshal/Total"};

void BM_Record(benchmark::State& state) {
  state.SetLabel(kSteps[state.range(0)]);
  Run(state, WideData(), kWideFields);
}
BENCHMARK(BM_Record)->DenseRange(0, 5)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StringList(benchmark::State& state) {
  state.SetLabel(kSteps[state.range(0)]);
  Run(state, ListData(), kListElements);
}
BENCHMARK(BM_StringList)->DenseRange(0, 5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro

BENCHMARK_MAIN();
