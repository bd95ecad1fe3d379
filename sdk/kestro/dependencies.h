// The resources a value depends on.
//
// Every output state carries such a list and every waiter of a settled state is handed one, so
// copies must be cheap: copies share one immutable list (a copy costs a reference count, not an
// allocation), and changing a list that is shared copies it first. The empty list allocates
// nothing. Reading a list is safe from any thread; changing one object is not (as for any value).
#ifndef KESTRO_KESTRO_DEPENDENCIES_H_
#define KESTRO_KESTRO_DEPENDENCIES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestro_runtime_export.h"

namespace kestro {

class Resource;

// A list of resources, compared by identity, whose copies share their elements (see the top of
// this file). Reads like a constant std::vector; changes through push_back and insert.
class KESTRO_RUNTIME_EXPORT Dependencies {
 public:
  // An element: a resource.
  using value_type = std::shared_ptr<Resource>;
  // The elements are read only: changing one in place would change every copy.
  using const_iterator = const value_type*;
  // The same as const_iterator.
  using iterator = const_iterator;
  // An element, read only.
  using const_reference = const value_type&;
  // The same as const_reference.
  using reference = const_reference;
  // A count of elements.
  using size_type = size_t;

  // The empty list.
  Dependencies() noexcept = default;
  // The list of `deps`, in order.
  Dependencies(std::initializer_list<value_type> deps);
  // The list of `deps`, in order.
  Dependencies(const std::vector<value_type>& deps);  // NOLINT: a vector converts implicitly
  // Shares `other`'s elements.
  Dependencies(const Dependencies& other) noexcept : block_(other.block_) { Retain(block_); }
  // Takes `other`'s elements, leaving it empty.
  Dependencies(Dependencies&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  // Shares `other`'s elements.
  Dependencies& operator=(const Dependencies& other) noexcept {
    Retain(other.block_);
    Release(std::exchange(block_, other.block_));
    return *this;
  }
  // Takes `other`'s elements, leaving it empty.
  Dependencies& operator=(Dependencies&& other) noexcept {
    if (this != &other) Release(std::exchange(block_, std::exchange(other.block_, nullptr)));
    return *this;
  }
  // Gives up this copy's share.
  ~Dependencies() { Release(block_); }

  // Whether the list has no element.
  bool empty() const noexcept { return size() == 0; }
  // The number of elements.
  size_t size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
  // The first element.
  const_iterator begin() const noexcept { return block_ == nullptr ? nullptr : block_->items(); }
  // Past the last element.
  const_iterator end() const noexcept { return begin() + size(); }
  // Element `i`. REQUIRES: i < size().
  const value_type& operator[](size_t i) const noexcept { return begin()[i]; }

  // Appends `r`.
  void push_back(value_type r);
  // Appends a resource made from `args`.
  template <class... A>
  void emplace_back(A&&... args) {
    push_back(value_type(std::forward<A>(args)...));
  }
  // Inserts [first, last) before `pos`, in order.
  template <class It>
  void insert(const_iterator pos, It first, It last) {
    const size_t at = static_cast<size_t>(pos - begin());
    const size_t n = static_cast<size_t>(std::distance(first, last));
    if (n == 0) return;
    // Elements of this very list stay alive (and in place) while the list grows.
    Dependencies keep;
    if constexpr (std::is_pointer_v<It>) {
      if (std::less_equal<>()(begin(), first) && std::less<>()(first, end())) keep = *this;
    }
    value_type* room = OpenGap(at, n);
    for (size_t i = 0; i < n; ++i, ++first) room[i] = *first;
  }
  // Inserts `deps` before `pos`, in order.
  void insert(const_iterator pos, std::initializer_list<value_type> deps) {
    insert(pos, deps.begin(), deps.end());
  }
  // Makes room for `n` elements without reallocating.
  void reserve(size_t n);
  // Empties the list.
  void clear() noexcept { Release(std::exchange(block_, nullptr)); }

  // The elements as a vector (a copy).
  operator std::vector<value_type>() const { return std::vector<value_type>(begin(), end()); }

  // The same resources in the same order.
  friend bool operator==(const Dependencies& a, const Dependencies& b) noexcept {
    if (a.block_ == b.block_) return true;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

 private:
  // The shared list: its header, then `capacity` element slots of which `size` are built.
  struct alignas(value_type) Block {
    std::atomic<uint32_t> refs;
    uint32_t size;
    uint32_t capacity;
    value_type* items() noexcept { return reinterpret_cast<value_type*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(value_type) == 0, "elements follow the header");

  static void Retain(Block* b) noexcept {
    if (b != nullptr) b->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(Block* b) noexcept {
    if (b != nullptr && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(b);
  }
  static void Free(Block* b) noexcept;
  // Makes this list its block's only owner with room for `capacity` elements.
  void Own(size_t capacity);
  // Moves the elements from `at` on `n` places up (default-built slots in the gap) and returns
  // the gap.
  value_type* OpenGap(size_t at, size_t n);

  Block* block_ = nullptr;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_DEPENDENCIES_H_
