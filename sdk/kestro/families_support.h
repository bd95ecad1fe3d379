// Helpers of the generated value families (kestro/families_*.cc). Not part of the public API.
#ifndef KESTRO_KESTRO_FAMILIES_SUPPORT_H_
#define KESTRO_KESTRO_FAMILIES_SUPPORT_H_

#include <string>
#include <utility>
#include <vector>

#include "common/types/value.h"
#include "common/util/result.h"
#include "kestro/any_output.h"
#include "kestro/convert.h"
#include "kestro/families_fwd.h"
#include "kestro/output.h"
#include "kestro_runtime_export.h"

namespace kestro::families_internal {

// An output of type O settled with the plain value `v`: the lift of a plain scalar, which holds
// no outputs, so it is known, not secret, without dependencies and in no work group.
template <class O>
O Resolved(typename O::element_type v) {
  O out(newOutputState(nullptr, TypeOf<typename O::element_type>(), {}));
  out.getState()->resolve(Value::Of(std::move(v)), true, false, {});
  return out;
}

// All(source, key): the output of the pair [source's value, key's value] that indexing applies to.
KESTRO_RUNTIME_EXPORT AnyOutput IndexAllInputs(Input source, Input key);
template <class O>
AnyOutput IndexAll(const O& source, Input key) {
  return IndexAllInputs(Input(source), std::move(key));
}

// The list and the index of such a pair; the index as an integer (-1, out of range, when it is
// not one).
KESTRO_RUNTIME_EXPORT const Value& PairSource(const Any& pair);
KESTRO_RUNTIME_EXPORT int64_t PairIndex(const Any& pair);
// The key of such a pair (empty when it is not a string).
KESTRO_RUNTIME_EXPORT std::string PairKey(const Any& pair);

// The element at the pair's index of the list L it holds, or the zero element when the index is
// out of range.
template <class L>
typename L::value_type ListElement(const Any& pair) {
  const L* list = PairSource(pair).template As<L>();
  const int64_t i = PairIndex(pair);
  if (list == nullptr || i < 0 || static_cast<uint64_t>(i) >= list->size()) return {};
  return (*list)[static_cast<size_t>(i)];
}

// The value under the pair's key of the map M it holds, or the zero value when it is absent.
template <class M>
typename M::mapped_type MapElement(const Any& pair) {
  const M* map = PairSource(pair).template As<M>();
  if (map == nullptr) return {};
  auto it = map->find(PairKey(pair));
  return it == map->end() ? typename M::mapped_type{} : it->second;
}

// How AnyOutput's As... conversions take the value: exactly as the element type (the scalar
// outputs), or coerced into it element by element (every other shape).
enum AsMode { kExactly, kCoerced };
// The state of `source.ApplyT` with the conversion of the value to `element`; a value that does
// not convert rejects it. One function for all 76 conversions, so that none is a template.
KESTRO_RUNTIME_EXPORT std::shared_ptr<OutputState> AnyAs(const AnyOutput& source,
                                                         const Type* element, AsMode mode);

// The error of a value that is not of the type a conversion wants.
KESTRO_RUNTIME_EXPORT Error NotOfType(const Type* want, const Value& got);

// `v` exactly as an E (the scalar conversions of AnyOutput).
template <class E>
Result<E> Exactly(const Any& v) {
  if (const E* e = v.value().template As<E>()) return *e;
  return NotOfType(TypeOf<E>(), v.value());
}

// `v` coerced into an E (the shaped conversions of AnyOutput).
template <class E>
Result<E> Coerced(const Any& v) {
  Result<Value> r = coerceTypeConversion(v.value(), TypeOf<E>());
  if (!r.ok()) return r.error();
  return *r.value().template As<E>();
}

// An asset or an archive, or a value already holding either, is an asset-or-archive.
template <>
Result<AssetOrArchive> Exactly<AssetOrArchive>(const Any& v);

}  // namespace kestro::families_internal

#endif  // KESTRO_KESTRO_FAMILIES_SUPPORT_H_
