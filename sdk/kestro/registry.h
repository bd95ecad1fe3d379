// The output type registry.
//
// Two process-wide maps connect the typed values of the runtime: which output type carries a
// given element type (`concreteTypeToOutputType`), and which concrete input type stands behind an
// input interface (`inputInterfaceTypeToConcreteType`). The value families and the generated
// bindings fill them at start-up, on the start-up task; afterwards they are only read, from any
// task. The value families are registered before the first registration or lookup, so they
// always come first (and a later registration for one of their types is refused). Every
// registration check is a contract failure: registrations are made by generated code.
#ifndef KESTRO_KESTRO_REGISTRY_H_
#define KESTRO_KESTRO_REGISTRY_H_

#include <utility>
#include <vector>

#include "common/types/type.h"
#include "kestro/output.h"
#include "kestro_runtime_export.h"

namespace kestro {

// Registers the output type `output` under its element type.
// REQUIRES: no output type is registered for that element type yet ("an output type for %v is
// already registered: %v").
KESTRO_RUNTIME_EXPORT void RegisterOutputType(const Type* output);
template <class O>
void RegisterOutputType() {
  RegisterOutputType(TypeOf<O>());
}

// Registers `concrete` as the input type behind the interface `iface`.
// REQUIRES: `iface` is an interface ("expected %v to be an interface") extending Input ("expected
// %v to implement %v"), `concrete` implements it ("expected %v to implement interface %v"), and
// nothing is registered for `iface` yet ("an input type for %v is already registered: %v").
KESTRO_RUNTIME_EXPORT void RegisterInputType(const Type* iface, const Type* concrete);
template <class I, class C>
void RegisterInputType() {
  RegisterInputType(TypeOf<I>(), TypeOf<C>());
}

// The output type registered for `element`, or null (callers fall back to AnyOutput).
KESTRO_RUNTIME_EXPORT const Type* OutputTypeFor(const Type* element);
// The concrete input type registered for `iface`, or null.
KESTRO_RUNTIME_EXPORT const Type* ConcreteTypeFor(const Type* iface);

namespace registry_internal {
// The registrations themselves, with every check, for the start-up registration of the value
// families (which the public functions run first, once).
KESTRO_RUNTIME_EXPORT void AddOutputType(const Type* output);
KESTRO_RUNTIME_EXPORT void AddInputType(const Type* iface, const Type* concrete);
}  // namespace registry_internal

// Every registration so far, in registration order (for tests and diagnostics).
KESTRO_RUNTIME_EXPORT std::vector<std::pair<const Type*, const Type*>> RegisteredOutputTypes();
KESTRO_RUNTIME_EXPORT std::vector<std::pair<const Type*, const Type*>> RegisteredInputTypes();

}  // namespace kestro

#endif  // KESTRO_KESTRO_REGISTRY_H_
