#include "kestro/dependencies.h"

#include <algorithm>
#include <new>

namespace kestro {
namespace {

using Resource_ptr = Dependencies::value_type;

}  // namespace

Dependencies::Dependencies(std::initializer_list<value_type> deps) {
  if (deps.size() == 0) return;
  Own(deps.size());
  for (const value_type& r : deps) ::new (&block_->items()[block_->size++]) value_type(r);
}

Dependencies::Dependencies(const std::vector<value_type>& deps) {
  if (deps.empty()) return;
  Own(deps.size());
  for (const value_type& r : deps) ::new (&block_->items()[block_->size++]) value_type(r);
}

void Dependencies::Free(Block* b) noexcept {
  std::destroy_n(b->items(), b->size);
  b->~Block();
  ::operator delete(b);
}

void Dependencies::Own(size_t capacity) {
  if (block_ != nullptr && block_->capacity >= capacity &&
      block_->refs.load(std::memory_order_acquire) == 1) {
    return;
  }
  const size_t size = this->size();
  capacity = std::max(capacity, size);
  void* room = ::operator new(sizeof(Block) + capacity * sizeof(value_type));
  Block* fresh = ::new (room) Block{{1}, 0, static_cast<uint32_t>(capacity)};
  if (block_ != nullptr) {
    // The only owner gives its elements up; a shared list is copied.
    const bool only = block_->refs.load(std::memory_order_acquire) == 1;
    for (size_t i = 0; i < size; ++i) {
      Resource_ptr& from = block_->items()[i];
      ::new (&fresh->items()[i]) value_type(only ? std::move(from) : from);
      ++fresh->size;
    }
  }
  Release(std::exchange(block_, fresh));
}

void Dependencies::reserve(size_t n) {
  if (n > size()) Own(n);
}

void Dependencies::push_back(value_type r) {
  value_type* slot = OpenGap(size(), 1);
  *slot = std::move(r);
}

Dependencies::value_type* Dependencies::OpenGap(size_t at, size_t n) {
  const size_t size = this->size();
  const size_t needed = size + n;
  const bool fits = block_ != nullptr && block_->capacity >= needed &&
                    block_->refs.load(std::memory_order_acquire) == 1;
  // Appending to a list that must grow doubles it, so that a run of appends stays linear.
  if (!fits) Own(std::max(needed, block_ == nullptr ? needed : size * 2));
  value_type* items = block_->items();
  for (size_t i = size; i < needed; ++i) ::new (&items[i]) value_type();
  block_->size = static_cast<uint32_t>(needed);
  std::move_backward(items + at, items + size, items + needed);
  return items + at;
}

}  // namespace kestro
