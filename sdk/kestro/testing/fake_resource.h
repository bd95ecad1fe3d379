// Test-only: stand-ins for resources in dependency lists, which compare resources by identity
// only, so any distinct address serves.
#ifndef KESTRO_KESTRO_TESTING_FAKE_RESOURCE_H_
#define KESTRO_KESTRO_TESTING_FAKE_RESOURCE_H_

#include <memory>

#include "kestro/output_state.h"

namespace kestro::test_types {

// A distinct resource handle that is never dereferenced.
inline std::shared_ptr<Resource> FakeResource() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<Resource>(owner, reinterpret_cast<Resource*>(owner.get()));
}

}  // namespace kestro::test_types

#endif  // KESTRO_KESTRO_TESTING_FAKE_RESOURCE_H_
