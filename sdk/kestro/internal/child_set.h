// The children of a resource: a set by identity that keeps the order in which children were
// first added.
//
// A component may have a handful of children and the stack one per resource of the program, so
// the set is a list of handles (16 bytes each, grown by half) and, once it holds more than a few,
// a hash index of 4-byte positions into the list: adding stays constant time, and a child costs
// about 24 bytes where a node-based set costs 32 and more.
//
//   internal::childSet children;
//   children.insert(a);  // true
//   children.insert(a);  // false: already there
//   children.items();    // {a}
#ifndef KESTRO_KESTRO_INTERNAL_CHILD_SET_H_
#define KESTRO_KESTRO_INTERNAL_CHILD_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kestro_runtime_export.h"

namespace kestro {
class Resource;
}  // namespace kestro

namespace kestro::internal {

// A set of resources by identity (the pointer the handle holds), in the order of first addition.
// Not thread-safe: the owner guards it.
class KESTRO_RUNTIME_EXPORT childSet {
 public:
  // Adds `child` unless a handle on the same object is there already; returns whether it added
  // it. REQUIRES: `child` is not null.
  bool insert(std::shared_ptr<Resource> child);
  // The children, in the order they were first added.
  const std::vector<std::shared_ptr<Resource>>& items() const { return items_; }
  // How many children there are.
  size_t size() const { return items_.size(); }
  // Whether there are none.
  bool empty() const { return items_.empty(); }

 private:
  // Up to this many children the list is searched; beyond, the index is.
  static constexpr size_t kScanned = 8;

  // The slot of the index where `r` is, or the empty slot where it would go.
  size_t Slot(const Resource* r) const;
  // Rebuilds the index with `slots` slots (a power of two) over the whole list.
  void Reindex(size_t slots);

  std::vector<std::shared_ptr<Resource>> items_;
  // Open addressing with linear probing: each slot holds a position in `items_` plus one, or 0
  // for empty. Empty while the list is short; otherwise a power of two at most three quarters
  // full.
  std::vector<uint32_t> index_;
};

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_CHILD_SET_H_
