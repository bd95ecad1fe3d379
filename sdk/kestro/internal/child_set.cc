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

bool childSet::Contains(const Resource* r) {
  if (index_.empty()) {
    if (items_.size() <= kScanned) {
      return std::any_of(items_.begin(), items_.end(),
                         [r](const std::shared_ptr<Resource>& c) { return c.get() == r; });
    }
    Reindex(std::bit_ceil(items_.size() * 2));
  }
  return index_[Slot(r)] != 0;
}

bool childSet::insert(std::shared_ptr<Resource> child, bool maybe_present) {
  util::contract::Assertf(child != nullptr, "a child is not null");
  const Resource* r = child.get();
  if (maybe_present && Contains(r)) return false;
  // Grow the list by a quarter rather than double it: the stack's list holds one handle per
  // resource until the run ends.
  if (items_.size() == items_.capacity()) {
    items_.reserve(std::max<size_t>(4, items_.size() + items_.size() / 4));
  }
  items_.push_back(std::move(child));
  util::contract::Assertf(items_.size() < UINT32_MAX, "too many children");
  if (!index_.empty()) {
    if (items_.size() * 4 > index_.size() * 3) {
      Reindex(index_.size() * 2);
    } else {
      index_[Slot(r)] = static_cast<uint32_t>(items_.size());
    }
  }
  return true;
}

}  // namespace kestro::internal
