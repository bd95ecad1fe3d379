// Value conversions used by appliers and the typed value families.
#ifndef KESTRO_KESTRO_CONVERT_H_
#define KESTRO_KESTRO_CONVERT_H_

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/result.h"
#include "kestro_runtime_export.h"

namespace kestro {

// `v` converted to `target`: the value itself when it already is a `target`, the same text or
// number in the other form for named and plain scalars, `v` wrapped in an any-holder when
// `target` is `AnyType()`.
// REQUIRES: v's type is convertible to `target` ("cannot convert output value of type %s to %s").
KESTRO_RUNTIME_EXPORT Value convert(const Value& v, const Type* target);

// A fresh value of `target` built from `src` by recursive coercion: a non-empty any-holder is
// unwrapped; a value assignable to `target` is copied; maps and lists are rebuilt entry by entry.
// Errors: "expected value of type %s, not %s", prefixed by "[%#v]: " for a map key and "[%d]: "
// for a list index, nesting from the outside in.
KESTRO_RUNTIME_EXPORT Result<Value> coerceTypeConversion(const Value& src, const Type* target);

}  // namespace kestro

#endif  // KESTRO_KESTRO_CONVERT_H_
