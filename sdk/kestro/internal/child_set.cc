#include "kestro/internal/child_set.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "common/util/contract/contract.h"

namespace kestro::internal {

namespace {

// Fibonacci hashing of an object's address: resources are aligned, so the low bits say little.
size_t ChildSlotHash(const Resource* r, size_t slots) {
  const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> (64 - std::countr_zero(slots)));
}

}  // namespace

size_t childSet::Slot(const Resource* r) const {
  const size_t mask = index_.size() - 1;
  for (size_t i = ChildSlotHash(r, index_.size());; i = (i + 1) & mask) {
    const uint32_t at = index_[i];
    if (at == 0 || items_[at - 1].get() == r) return i;
  }
}

void childSet::Reindex(size_t slots) {
  index_.assign(slots, 0);
  for (size_t i = 0; i < items_.size(); ++i) {
    index_[Slot(items_[i].get())] = static_cast<uint32_t>(i + 1);
  }
}

bool childSet::insert(std::shared_ptr<Resource> child) {
  util::contract::Assertf(child != nullptr, "a child is not null");
  const Resource* r = child.get();
  size_t slot = 0;
  if (index_.empty()) {
    if (std::any_of(items_.begin(), items_.end(),
                    [r](const std::shared_ptr<Resource>& c) { return c.get() == r; })) {
      return false;
    }
  } else {
    slot = Slot(r);
    if (index_[slot] != 0) return false;
  }
  // Grow the list by half rather than double it: the stack's list holds one handle per resource
  // until the run ends.
  if (items_.size() == items_.capacity()) {
    items_.reserve(std::max<size_t>(4, items_.size() + items_.size() / 2));
  }
  items_.push_back(std::move(child));
  const size_t n = items_.size();
  if (index_.empty()) {
    if (n > kScanned) Reindex(std::bit_ceil(n * 2));
  } else if (n * 4 > index_.size() * 3) {
    Reindex(index_.size() * 2);
  } else {
    index_[slot] = static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace kestro::internal
