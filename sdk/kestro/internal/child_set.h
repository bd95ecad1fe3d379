// The children of a resource: a set by identity that keeps the order in which children were
// first added.
//
// A component may have a handful of children and the stack one per resource of the program, so
// the set is a list of handles (16 bytes each, grown by a quarter). Nearly every resource becomes
// a child once, of one parent, and its owner can tell when a child was never added to any set
// before: such a child is appended without a search. Only a child that may be there already is
// looked for, by scanning a short list or, past a few children, through a hash index of 4-byte
// positions that the first such search builds and later additions keep up, so adding stays
// constant time either way.
//
//   internal::childSet children;
//   children.insert(a, false);  // true: a was never added anywhere
//   children.insert(a, true);   // false: already there
//   children.items();           // {a}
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
  // it. `maybe_present` false promises that no handle on the object was ever added to this set,
  // which spares the search. REQUIRES: `child` is not null.
  bool insert(std::shared_ptr<Resource> child, bool maybe_present);
  // The children, in the order they were first added.
  const std::vector<std::shared_ptr<Resource>>& items() const { return items_; }
  // How many children there are.
  size_t size() const { return items_.size(); }

 private:
  // Up to this many children a search scans the list; beyond, it uses the index.
  static constexpr size_t kScanned = 8;

  // Whether a handle on `r` is in the set.
  bool Contains(const Resource* r);
  // The slot of the index where `r` is, or the empty slot where it would go.
  size_t Slot(const Resource* r) const;
  // Rebuilds the index with `slots` slots (a power of two) over the whole list.
  void Reindex(size_t slots);

  std::vector<std::shared_ptr<Resource>> items_;
  // Open addressing with linear probing: each slot holds a position in `items_` plus one, or 0
  // for empty. Empty until a search needs it; then a power of two at most three quarters full.
  std::vector<uint32_t> index_;
};

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_CHILD_SET_H_
