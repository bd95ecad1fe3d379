// Helpers of the input walks (lifting inputs to outputs, marshalling inputs): gathering the work
// groups of nested outputs, matching record fields between two record types, and finding the
// conversion of an input to the output type a destination needs.
#ifndef KESTRO_KESTRO_INTERNAL_INPUTS_H_
#define KESTRO_KESTRO_INTERNAL_INPUTS_H_

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/call_context.h"
#include "kestro/work_group.h"
#include "kestro_runtime_export.h"

namespace kestro::internal {

// Adds to `groups` the work group of every output nested in the value at `v` (of type `type`):
// an output contributes its state's group and is not looked into; a non-null optional or
// any-holder is followed; records, lists, arrays and maps are walked part by part.
KESTRO_RUNTIME_EXPORT void gatherJoinSet(const Type* type, const void* v,
                                         std::unordered_set<workGroup*>& seen, workGroups& groups);
// The distinct work groups of the outputs nested in `v`, each once, in the order met.
KESTRO_RUNTIME_EXPORT workGroups gatherJoins(const Value& v);

// Where a source record's field goes in a destination record.
struct FieldMapping {
  const Field* field;  // the destination field
  ValueRef slot;       // the destination field in `to_record`, when one was given
};

// The field mapper from records of type `from` to records of type `to`: for the same type,
// field i maps to field i; otherwise fields are matched by declared name (a source field the
// destination lacks is the contract failure "unknown field %v when marshaling inputs of type %v to
// %v"). REQUIRES: both are records ("from must be a struct type, got %v (%v)", "to must be a
// struct type, got %v (%v)").
KESTRO_RUNTIME_EXPORT std::function<FieldMapping(size_t i, void* to_record)> mapStructTypes(
    const Type* from, const Type* to);

// The name an output type's conversion carries: "To" + the output type's short name +
// "WithContext" ("ToStringOutputWithContext" for kestro.StringOutput).
KESTRO_RUNTIME_EXPORT std::string ToOutputMethodName(const Type* output_type);

// Whether `method` converts to `output_type`: it takes a call context and returns exactly that
// output type (every `Method` takes a context; only the result can differ).
KESTRO_RUNTIME_EXPORT bool checkToOutputMethod(const Method& method, const Type* output_type);

// Converts the input `input` to the output type registered for `dest` when the input offers that
// conversion; nothing otherwise.
KESTRO_RUNTIME_EXPORT std::optional<Value> callToOutputMethod(const CallContext& ctx,
                                                              const Value& input, const Type* dest);

// Whether callToOutputMethod(ctx, `input`, `dest`) would convert `input` (without converting it).
KESTRO_RUNTIME_EXPORT bool hasToOutputMethod(const Value& input, const Type* dest);

// The value of an input that is resolved as it stands (an asset or archive); nothing otherwise.
KESTRO_RUNTIME_EXPORT std::optional<Value> getResolvedValue(const Value& input);

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_INPUTS_H_
