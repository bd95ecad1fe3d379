#include "kestro/registry.h"

#include <shared_mutex>
#include <unordered_map>

#include "common/util/contract/contract.h"

namespace kestro {
namespace {

namespace contract = util::contract;

// A map written at start-up and read afterwards from any task.
class TypeMap {
 public:
  const Type* Find(const Type* key) const {
    std::shared_lock lock(mu_);
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }
  // Returns the value already stored under `key`, or null after storing `value`.
  const Type* Insert(const Type* key, const Type* value) {
    std::unique_lock lock(mu_);
    auto [it, inserted] = map_.emplace(key, value);
    if (!inserted) return it->second;
    order_.emplace_back(key, value);
    return nullptr;
  }
  std::vector<std::pair<const Type*, const Type*>> Entries() const {
    std::shared_lock lock(mu_);
    return order_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<const Type*, const Type*> map_;
  std::vector<std::pair<const Type*, const Type*>> order_;
};

TypeMap& concreteTypeToOutputType() {
  static TypeMap* map = new TypeMap();
  return *map;
}

TypeMap& inputInterfaceTypeToConcreteType() {
  static TypeMap* map = new TypeMap();
  return *map;
}

}  // namespace

void RegisterOutputType(const Type* output) {
  const Type* element = output->ElementType();
  contract::Assertf(element != nullptr, "type %v does not implement Output", output);
  const Type* existing = concreteTypeToOutputType().Insert(element, output);
  contract::Assertf(existing == nullptr, "an output type for %v is already registered: %v", element,
                    existing);
}

void RegisterInputType(const Type* iface, const Type* concrete) {
  contract::Assertf(iface->is_interface(), "expected %v to be an interface", iface);
  contract::Assertf(iface->Implements(InputInterface()), "expected %v to implement %v", iface,
                    InputInterface());
  contract::Assertf(concrete->Implements(iface), "expected %v to implement interface %v", concrete,
                    iface);
  const Type* existing = inputInterfaceTypeToConcreteType().Insert(iface, concrete);
  contract::Assertf(existing == nullptr, "an input type for %v is already registered: %v", iface,
                    existing);
}

const Type* OutputTypeFor(const Type* element) { return concreteTypeToOutputType().Find(element); }

const Type* ConcreteTypeFor(const Type* iface) {
  return inputInterfaceTypeToConcreteType().Find(iface);
}

std::vector<std::pair<const Type*, const Type*>> RegisteredOutputTypes() {
  return concreteTypeToOutputType().Entries();
}

std::vector<std::pair<const Type*, const Type*>> RegisteredInputTypes() {
  return inputInterfaceTypeToConcreteType().Entries();
}

}  // namespace kestro
