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

class KESTRO_RUNTIME_EXPORT AnyOutput : public OutputOf<AnyOutput, Any>,
                                        public AppliesTo<AnyOutput, Any> {
 public:
  using OutputOf::OutputOf;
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
  AnyOutput output;
  std::function<void(Value)> resolve;
  std::function<void(Error)> reject;
};
KESTRO_RUNTIME_EXPORT AnyOutputWithSettlers newAnyOutput(std::shared_ptr<workGroup> join);

}  // namespace kestro

#endif  // KESTRO_KESTRO_ANY_OUTPUT_H_
