// Test-only: a MockResourceMonitor whose two operations are functions, counting its calls.
#ifndef KESTRO_KESTRO_TESTING_FUNC_MOCKS_H_
#define KESTRO_KESTRO_TESTING_FUNC_MOCKS_H_

#include <atomic>
#include <functional>
#include <utility>

#include "kestro/mocks/mocks.h"

namespace kestro::test_mocks {

// Answers with `call` and `new_resource`; without them, an empty result and a resource with the
// ID "<name>-id" and its inputs as its state. The functions may be called from many threads.
class FuncMocks final : public mocks::MockResourceMonitor {
 public:
  std::function<Result<resource::PropertyMap>(const mocks::MockCallArgs&)> call;
  std::function<Result<mocks::MockResource>(const mocks::MockResourceArgs&)> new_resource;

  Result<resource::PropertyMap> Call(const mocks::MockCallArgs& args) override {
    ++calls;
    return call ? call(args) : resource::PropertyMap{};
  }
  Result<mocks::MockResource> NewResource(const mocks::MockResourceArgs& args) override {
    ++new_resources;
    if (new_resource) return new_resource(args);
    return mocks::MockResource{.ID = args.Name + "-id", .State = args.Inputs};
  }

  std::atomic<int> calls{0};
  std::atomic<int> new_resources{0};
};

}  // namespace kestro::test_mocks

#endif  // KESTRO_KESTRO_TESTING_FUNC_MOCKS_H_
