// Output states made together: the outputs of one resource, in one allocation.
// Not part of the public API.
#ifndef KESTRO_KESTRO_INTERNAL_OUTPUT_STATES_H_
#define KESTRO_KESTRO_INTERNAL_OUTPUT_STATES_H_

#include <cstddef>
#include <memory>

#include "kestro/output_state.h"
#include "kestro_runtime_export.h"

namespace kestro::internal {

// Makes `count` new pending states in one allocation and stores them in `out[0..count)`: state i
// has the element type `elements[i]` and the dependencies `deps`, and each adds one to `join` when
// there is one. The allocation lives until none of the states is referenced, so this is only for
// states that are kept together: the outputs a resource holds until the run ends, which are all
// settled by the same registration. The states share one copy of `deps` and keep `join` once, in
// the allocation's header. More states than one allocation holds (253) take several, each
// holding up to that many.
KESTRO_RUNTIME_EXPORT void NewOutputStates(const std::shared_ptr<workGroup>& join,
                                           const Type* const* elements, size_t count,
                                           const Dependencies& deps,
                                           std::shared_ptr<OutputState>* out);

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_OUTPUT_STATES_H_
