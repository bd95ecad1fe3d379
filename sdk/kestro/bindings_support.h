// What the generated bindings share: the pieces of their members that do not depend on the type,
// written once here so that every generated file stays small and cheap to compile. Generated code
// is the only intended user; a program never includes this header itself.
#ifndef KESTRO_KESTRO_BINDINGS_SUPPORT_H_
#define KESTRO_KESTRO_BINDINGS_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/semver/semver.h"
#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/call_context.h"
#include "kestro/any_output.h"
#include "kestro/families_support.h"
#include "kestro/output.h"
#include "kestro/resource_options.h"
#include "kestro_runtime_export.h"

namespace kestro::bindings {

namespace support_internal {
template <auto M>
struct MemberOf;
template <class C, class R, R (C::*M)(const CallContext&) const>
struct MemberOf<M> {
  using self = C;
  using result = R;
};
}  // namespace support_internal

// The named conversion `name` of a description, calling the member M (`O C::M(const
// CallContext&) const`), such as `&BucketArgs::ToBucketVersioningOutputWithContext`.
template <auto M>
Method Conversion(std::string name) {
  using Self = typename support_internal::MemberOf<M>::self;
  using Result = typename support_internal::MemberOf<M>::result;
  return Method{std::move(name), &TypeOf<Result>, [](const CallContext& ctx, const void* self) {
                  return Value::Of((static_cast<const Self*>(self)->*M)(ctx));
                }};
}

// How an accessor reads its field from the value of the output it is called on.
enum class FieldRead {
  kRecord,             // a record: the field
  kOptionalRecord,     // an optional record: the field, or its zero value when absent
  kOptionalRecordRef,  // an optional record: the field as a present optional, or absent
  kResource,           // a resource handle: the resource's output field, followed
  // Whole values (`index` is unused):
  kElem,       // an optional value: the value, or the zero value when absent (`Elem`)
  kWrap,       // a value: the same value as a present optional (`ToXPtrOutput`)
  kPairIndex,  // an indexing pair of a list: the element, or the zero element (`Index`)
  kPairKey,    // an indexing pair of a map: the value under the key, or the zero value (`MapIndex`)
};

// A new output of the output type `out` whose value is field `index` (in declaration order) of
// what `source` resolves to, read as `how` says; it is known, secret and dependent as `source`
// is (and, for a resource's output field, as that output is). One function serves every accessor
// of every generated class, so an accessor costs no template instantiation of its own.
KESTRO_RUNTIME_EXPORT Value FieldOutput(const Output& source, const Type* out, size_t index,
                                        FieldRead how);
template <class O>
O Field(const Output& source, size_t index, FieldRead how = FieldRead::kRecord) {
  return *FieldOutput(source, TypeOf<O>(), index, how).template As<O>();
}

// The output of type O derived from all of `source`'s value as `how` (kElem ... kPairKey) says.
template <class O>
O Derived(const Output& source, FieldRead how) {
  return *FieldOutput(source, TypeOf<O>(), 0, how).template As<O>();
}

// The output of the pair [source, key] that `Index` and `MapIndex` apply to (the value
// families' own, so both read their pairs alike).
using families_internal::IndexAllInputs;

// A shared handle on the resource `self` as its class R. REQUIRES: `self` is held by a
// std::shared_ptr (resources are made with std::make_shared).
template <class R>
std::shared_ptr<R> HandleOn(const R& self) {
  return std::dynamic_pointer_cast<R>(std::const_pointer_cast<Resource>(self.shared_from_this()));
}

// One start-up registration of a module's table: an input interface `type` with its registered
// concrete type `concrete` (RegisterInputType), or, when `concrete` is null, the output type
// `type` (RegisterOutputType).
struct TypeRegistration {
  // The interface or output type registered.
  TypeRef type;
  // The interface's concrete type; null for an output type.
  TypeRef concrete;
};
// Makes the registrations of `table` in order.
KESTRO_RUNTIME_EXPORT void RegisterTypes(std::span<const TypeRegistration> table);

// The version a package reports from its module path: when `pattern` matches `path` and its
// group captured "/vN", N.0.0; otherwise 1.0.0.
KESTRO_RUNTIME_EXPORT semver::Version VersionFromModulePath(std::string_view path,
                                                            std::string_view pattern);

// The options a component package passes on: the caller's, preceded by a `Version` option of
// `sdk_version` when that is not the zero version.
KESTRO_RUNTIME_EXPORT std::vector<ResourceOption> DefaultOptions(
    const semver::Version& sdk_version, std::vector<ResourceOption> options);

}  // namespace kestro::bindings

#endif  // KESTRO_KESTRO_BINDINGS_SUPPORT_H_
