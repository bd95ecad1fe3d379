// The object type of the document tree: members in insertion order, found by key in O(log n).
//
// A JSON or YAML object read from outside may have any number of members, so a lookup that scans
// them would make reading quadratic. `OrderedObject` keeps the members in a list (their order,
// and stable addresses) and an index from key to list position (a balanced tree, so no input can
// make it degrade). It has the interface nlohmann's `basic_json` expects of its object type.
//
// Example:
//   using Tree = nlohmann::basic_json<OrderedObject>;
#ifndef KESTRO_COMMON_ENCODING_ORDERED_OBJECT_H_
#define KESTRO_COMMON_ENCODING_ORDERED_OBJECT_H_

#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kestro::encoding {

// A JSON object's members in insertion order, with lookup by key through an index of views of the
// keys. `IgnoredLess` is accepted for the container interface nlohmann expects, and not used.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class OrderedObject {
  using List = std::list<std::pair<const Key, T>, Allocator>;
  using KeyView = std::basic_string_view<typename Key::value_type, typename Key::traits_type>;

 public:
  // The standard container member types; the members are pairs of a key and its value, iterated
  // in insertion order.
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<const Key, T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using allocator_type = Allocator;
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;
  // How keys compare; nlohmann's checks of usable key types consult it.
  using key_compare = std::equal_to<>;

  // What lookups accept: anything that reads as a key (a string, a view, a literal), never an
  // iterator (so that erase(it) is never taken for erase(key)).
  template <class K>
  static constexpr bool kIsKeyLike = std::is_convertible_v<const K&, KeyView> &&
                                     !std::is_same_v<std::remove_cvref_t<K>, iterator> &&
                                     !std::is_same_v<std::remove_cvref_t<K>, const_iterator>;

  // An empty object.
  OrderedObject() = default;
  // An empty object whose members are allocated with `alloc`.
  explicit OrderedObject(const Allocator& alloc) : entries_(alloc) {}
  // The members of [first, last) in order; a key seen before is skipped.
  template <class It>
  OrderedObject(It first, It last, const Allocator& alloc = Allocator()) : entries_(alloc) {
    insert(first, last);
  }
  // The members of `init` in order; a key seen before is skipped.
  OrderedObject(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : entries_(alloc) {
    insert(init.begin(), init.end());
  }
  // A copy of the members of `other`, in its order, with an index of its own.
  OrderedObject(const OrderedObject& other) : entries_(other.entries_) { Reindex(); }
  // The list's nodes move along, and with them the keys the index views.
  OrderedObject(OrderedObject&&) noexcept = default;
  // Replaces the members with a copy of those of `other`.
  OrderedObject& operator=(const OrderedObject& other) {
    if (this != &other) {
      OrderedObject copy(other);
      swap(copy);
    }
    return *this;
  }
  // Takes the members of `other`, as the move constructor does.
  OrderedObject& operator=(OrderedObject&&) noexcept = default;
  // Destroys the members.
  ~OrderedObject() = default;

  // The members in insertion order.
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const_iterator cbegin() const noexcept { return entries_.cbegin(); }
  const_iterator cend() const noexcept { return entries_.cend(); }

  // Whether there are no members.
  bool empty() const noexcept { return entries_.empty(); }
  // The number of members.
  size_type size() const noexcept { return entries_.size(); }
  // The most members the object can hold.
  size_type max_size() const noexcept { return index_.max_size(); }

  // Removes every member.
  void clear() noexcept {
    index_.clear();
    entries_.clear();
  }
  // Exchanges the members (and their indexes) with `other`.
  void swap(OrderedObject& other) noexcept {
    entries_.swap(other.entries_);
    index_.swap(other.index_);
  }

  // Adds the member `key` built from `args` at the end, unless `key` is present: then nothing
  // changes. Returns the member and whether it was added.
  template <class K, class... Args>
  requires kIsKeyLike<K> std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    if (auto found = index_.find(KeyView(key)); found != index_.end()) {
      return {found->second, false};
    }
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    const iterator added = std::prev(entries_.end());
    index_.emplace(KeyView(added->first), added);
    return {added, true};
  }
  std::pair<iterator, bool> insert(const value_type& value) {
    return emplace(value.first, value.second);
  }
  // Adds each member whose key is not present yet, in order.
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }

  // The value of the member `key`. The non-const form adds the member with a value-initialised
  // value at the end when it is absent; the const form throws std::out_of_range then.
  template <class K>
  requires kIsKeyLike<K> T& operator[](K&& key) {
    return emplace(std::forward<K>(key)).first->second;
  }
  template <class K>
  requires kIsKeyLike<K>
  const T& operator[](const K& key) const { return at(key); }

  // The member `key`. Throws std::out_of_range when there is none.
  template <class K>
  requires kIsKeyLike<K> T& at(const K& key) {
    const iterator it = find(key);
    if (it == end()) throw std::out_of_range("key not found");
    return it->second;
  }
  template <class K>
  requires kIsKeyLike<K>
  const T& at(const K& key) const {
    const const_iterator it = find(key);
    if (it == end()) throw std::out_of_range("key not found");
    return it->second;
  }

  // The member `key`, or end() when there is none.
  template <class K>
  requires kIsKeyLike<K> iterator find(const K& key) {
    auto found = index_.find(KeyView(key));
    return found == index_.end() ? end() : found->second;
  }
  template <class K>
  requires kIsKeyLike<K> const_iterator find(const K& key)
  const {
    auto found = index_.find(KeyView(key));
    return found == index_.end() ? end() : const_iterator(found->second);
  }
  // How many members have the key `key` (0 or 1).
  template <class K>
  requires kIsKeyLike<K> size_type count(const K& key)
  const { return index_.count(KeyView(key)); }

  // Removes the member `key`; returns how many were removed (0 or 1).
  template <class K>
  requires kIsKeyLike<K> size_type erase(const K& key) {
    auto found = index_.find(KeyView(key));
    if (found == index_.end()) return 0;
    const iterator it = found->second;
    index_.erase(found);
    entries_.erase(it);
    return 1;
  }
  // Removes the member at `pos`; returns the one after it.
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
  // Removes the members of [first, last); returns the one after them.
  iterator erase(const_iterator first, const_iterator last) {
    for (const_iterator it = first; it != last; ++it) index_.erase(KeyView(it->first));
    return entries_.erase(first, last);
  }

  // Members compare in order, as a sequence of (key, value) pairs.
  friend bool operator==(const OrderedObject& a, const OrderedObject& b) {
    return a.entries_ == b.entries_;
  }
  friend auto operator<=>(const OrderedObject& a, const OrderedObject& b) {
    return a.entries_ <=> b.entries_;
  }

 private:
  void Reindex() {
    index_.clear();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      index_.emplace(KeyView(it->first), it);
    }
  }

  List entries_;
  // Views of the keys held by the nodes of `entries_`, which never move while they live.
  std::map<KeyView, iterator, std::less<>> index_;
};

}  // namespace kestro::encoding

#endif  // KESTRO_COMMON_ENCODING_ORDERED_OBJECT_H_
