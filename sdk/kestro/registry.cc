/*
 * Keeps two process-wide maps between type descriptors, from element type to output type and from
 * input interface to concrete type. The public functions first make sure the value families are
 * registered, then work on one of the maps. The functions in `registry_internal` skip that first
 * step, because the family registration itself runs inside `std::call_once` and entering the same
 * flag again from there would deadlock.
 */
#include "kestro/registry.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "common/util/contract/contract.h"
#include "kestro/families.h"

namespace kestro {
namespace {

namespace contract = util::contract;

// A map written at start-up and read afterwards from any task.
class TypeMap {
 public:
  // Keys compare by pointer, so a lookup succeeds only with the very `Type` object that was
  // registered.
  const Type* Find(const Type* key) const {
    std::shared_lock lock(mu_);
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }
  // Returns the value already stored under `key`, or null after storing `value`.
  const Type* Insert(const Type* key, const Type* value) {
    // One exclusive lock covers both the check and the insertion, so of two racing registrations
    // for a key exactly one succeeds. `emplace` leaves an existing entry untouched: the first one
    // stays.
    std::unique_lock lock(mu_);
    auto [it, inserted] = map_.emplace(key, value);
    if (!inserted) return it->second;
    // Reached only for a new key, so the list and the map hold the same pairs. The list exists
    // because an `unordered_map` keeps no insertion order.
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
  // Allocated once and never deleted, so the map stays usable while other static objects are being
  // destroyed at exit.
  static TypeMap* map = new TypeMap();
  return *map;
}

TypeMap& inputInterfaceTypeToConcreteType() {
  static TypeMap* map = new TypeMap();
  return *map;
}

// The value families register first, once, before anything else reads or writes the maps.
void EnsureFamilies() {
  static std::once_flag once;
  std::call_once(once, families_internal::RegisterFamilies);
}

}  // namespace

namespace registry_internal {

void AddOutputType(const Type* output) {
  // A type that is not an output has no element type, and the null is caught before it can become
  // a key.
  const Type* element = output->ElementType();
  contract::Assertf(element != nullptr, "type %v does not implement Output", output);
  const Type* existing = concreteTypeToOutputType().Insert(element, output);
  contract::Assertf(existing == nullptr, "an output type for %v is already registered: %v", element,
                    existing);
}

void AddInputType(const Type* iface, const Type* concrete) {
  // The checks go from the interface itself to its relation with `concrete`, so the message names
  // the first rule broken.
  contract::Assertf(iface->is_interface(), "expected %v to be an interface", iface);
  contract::Assertf(iface->Implements(InputInterface()), "expected %v to implement %v", iface,
                    InputInterface());
  contract::Assertf(concrete->Implements(iface), "expected %v to implement interface %v", concrete,
                    iface);
  const Type* existing = inputInterfaceTypeToConcreteType().Insert(iface, concrete);
  contract::Assertf(existing == nullptr, "an input type for %v is already registered: %v", iface,
                    existing);
}

}  // namespace registry_internal

void RegisterOutputType(const Type* output) {
  EnsureFamilies();
  registry_internal::AddOutputType(output);
}

void RegisterInputType(const Type* iface, const Type* concrete) {
  EnsureFamilies();
  registry_internal::AddInputType(iface, concrete);
}

const Type* OutputTypeFor(const Type* element) {
  EnsureFamilies();
  return concreteTypeToOutputType().Find(element);
}

const Type* ConcreteTypeFor(const Type* iface) {
  EnsureFamilies();
  return inputInterfaceTypeToConcreteType().Find(iface);
}

std::vector<std::pair<const Type*, const Type*>> RegisteredOutputTypes() {
  EnsureFamilies();
  return concreteTypeToOutputType().Entries();
}

std::vector<std::pair<const Type*, const Type*>> RegisteredInputTypes() {
  EnsureFamilies();
  return inputInterfaceTypeToConcreteType().Entries();
}

}  // namespace kestro
