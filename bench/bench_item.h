// The resource the registration benchmarks declare: an item of three string inputs, whose one
// output echoes the first.
#ifndef KESTRO_BENCH_BENCH_ITEM_H_
#define KESTRO_BENCH_BENCH_ITEM_H_

#include <string>

#include "kestro/resource_state.h"

namespace kestro::bench {

struct itemArgs {
  std::string A, B, C;
  static TypeDecl KestroDescribe() {
    return RecordDecl<itemArgs>("bench.itemArgs")
        .Field<&itemArgs::A>("A", "a")
        .Field<&itemArgs::B>("B", "b")
        .Field<&itemArgs::C>("C", "c");
  }
};

struct ItemArgs : InputValue {
  StringInput A, B, C;
  static TypeDecl KestroDescribe() {
    return RecordDecl<ItemArgs>("bench.ItemArgs")
        .Field<&ItemArgs::A>("A", "a")
        .Field<&ItemArgs::B>("B", "b")
        .Field<&ItemArgs::C>("C", "c")
        .Implements(&InputInterface)
        .ElementType(&TypeOf<itemArgs>);
  }
};

class Item final : public CustomResourceState {
 public:
  StringOutput A;
  static TypeDecl KestroDescribe() {
    return ResourceDecl<Item>("bench.Item").Field<&Item::A>("A", "a");
  }
};

}  // namespace kestro::bench

#endif  // KESTRO_BENCH_BENCH_ITEM_H_
