#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "common/types/type.h"

namespace kestro::type_internal {

const Type* InternType(const std::type_info& id, const Type* (*make)()) {
  static std::mutex* mu = new std::mutex;
  static auto* table = new std::unordered_map<std::type_index, const Type*>;
  {
    std::lock_guard lock(*mu);
    if (auto it = table->find(id); it != table->end()) return it->second;
  }
  // Made outside the lock: a description asks for the descriptions of its parts.
  std::unique_ptr<const Type> made(make());
  std::lock_guard lock(*mu);
  auto [it, inserted] = table->try_emplace(id, made.get());
  if (inserted) made.release();
  return it->second;
}

}  // namespace kestro::type_internal
