// What the generated bindings share: the pieces of their members that do not depend on the type,
// written once here so that every generated file stays small and cheap to compile. Generated code
// is the only intended user; a program never includes this header itself.
#ifndef KESTRO_KESTRO_BINDINGS_SUPPORT_H_
#define KESTRO_KESTRO_BINDINGS_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/semver/semver.h"
#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/call_context.h"
#include "kestro/any_output.h"
#include "kestro/output.h"
#include "kestro/resource_options.h"

namespace kestro::bindings {

namespace internal {
template <auto M>
struct MemberOf;
template <class C, class R, R (C::*M)(const CallContext&) const>
struct MemberOf<M> {
  using self = C;
  using result = R;
};
}  // namespace internal

// The named conversion `name` of a description, calling the member M (`O C::M(const
// CallContext&) const`), such as `&BucketArgs::ToBucketVersioningOutputWithContext`.
template <auto M>
Method Conversion(std::string name) {
  using Self = typename internal::MemberOf<M>::self;
  using Result = typename internal::MemberOf<M>::result;
  return Method{std::move(name), &TypeOf<Result>, [](const CallContext& ctx, const void* self) {
                  return Value::Of((static_cast<const Self*>(self)->*M)(ctx));
                }};
}

// The output of the pair [source, key] that `Index` and `MapIndex` apply to.
AnyOutput IndexPair(Input source, Input key);
// The first member of such a pair, or the empty value.
const Value& PairSource(const Any& pair);
// The index of such a pair (-1 when it is not an integer).
int64_t PairIndex(const Any& pair);
// The key of such a pair (empty when it is not a string).
std::string PairKey(const Any& pair);

// The element at the pair's index of the list L it holds; the zero element when out of range.
template <class L>
typename L::value_type ElementAt(const Any& pair) {
  const L* list = PairSource(pair).template As<L>();
  const int64_t i = PairIndex(pair);
  if (list == nullptr || i < 0 || static_cast<uint64_t>(i) >= list->size()) return {};
  return (*list)[static_cast<size_t>(i)];
}

// The value under the pair's key of the map M it holds; the zero value when absent.
template <class M>
typename M::mapped_type ValueAt(const Any& pair) {
  const M* map = PairSource(pair).template As<M>();
  if (map == nullptr) return {};
  auto it = map->find(PairKey(pair));
  return it == map->end() ? typename M::mapped_type{} : it->second;
}

// A shared handle on the resource `self` as its class R. REQUIRES: `self` is held by a
// std::shared_ptr (resources are made with std::make_shared).
template <class R>
std::shared_ptr<R> HandleOn(const R& self) {
  return std::dynamic_pointer_cast<R>(std::const_pointer_cast<Resource>(self.shared_from_this()));
}

// The version a package reports from its module path: when `pattern` matches `path` and its
// group captured "/vN", N.0.0; otherwise 1.0.0.
semver::Version VersionFromModulePath(std::string_view path, std::string_view pattern);

// The options a component package passes on: the caller's, preceded by a `Version` option of
// `sdk_version` when that is not the zero version.
std::vector<ResourceOption> DefaultOptions(const semver::Version& sdk_version,
                                           std::vector<ResourceOption> options);

}  // namespace kestro::bindings

#endif  // KESTRO_KESTRO_BINDINGS_SUPPORT_H_
