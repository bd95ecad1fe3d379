// AnyOutput: the output of any value, the fallback wherever no output type is registered.
//
//   AnyOutput v = ...;  // say, a list of any values
//   StringArrayOutput names = v.AsStringArrayOutput();  // typed, element by element
#ifndef KESTRO_KESTRO_ANY_OUTPUT_H_
#define KESTRO_KESTRO_ANY_OUTPUT_H_

#include <functional>

#include "common/types/value.h"
#include "kestro/apply.h"
#include "kestro/families_fwd.h"
#include "kestro/output.h"

namespace kestro {

// An output whose value may be of any type: what ApplyT gives when no output type is registered
// for the applier's result. Its As... conversions give the typed outputs.
class KESTRO_RUNTIME_EXPORT AnyOutput : public OutputOf<AnyOutput, Any>,
                                        public AppliesTo<AnyOutput, Any> {
 public:
  // The null output, or one over a given state (see Output).
  using OutputOf::OutputOf;
  // The description of the type "kestro.AnyOutput".
  static TypeDecl KestroDescribe();

  // One conversion per output type of the value families: As<Output>() is an ApplyT that takes
  // the value exactly as that type's element (the scalar outputs) or coerces it into that shape
  // element by element (every other shape); a mismatch rejects the result with the error.
#include "kestro/any_output_conversions.inc"
#include "kestro_runtime_export.h"
};

// An AnyOutput over a new state in `join`, with the functions that resolve (known, not secret, no
// dependencies) and reject it.
struct AnyOutputWithSettlers {
  // The output, pending until one of the functions below is called.
  AnyOutput output;
  // Settles the output with the value given: known, not secret, without dependencies.
  std::function<void(Value)> resolve;
  // Settles the output with the error given.
  std::function<void(Error)> reject;
};
// A new pending AnyOutput in `join`, with the functions that settle it.
KESTRO_RUNTIME_EXPORT AnyOutputWithSettlers newAnyOutput(std::shared_ptr<workGroup> join);

}  // namespace kestro

#endif  // KESTRO_KESTRO_ANY_OUTPUT_H_
