/*
 * Builds an any-typed output whose two settling functions share its state.
 */
#include "kestro/any_output.h"

namespace kestro {

TypeDecl AnyOutput::KestroDescribe() { return OutputDecl<AnyOutput>("kestro.AnyOutput"); }

AnyOutputWithSettlers newAnyOutput(std::shared_ptr<workGroup> join) {
  std::shared_ptr<OutputState> state = newOutputState(std::move(join), AnyType(), {});
  // Each lambda holds its own reference to the state, keeping it alive without the output.
  return AnyOutputWithSettlers{
      AnyOutput(state),
      [state](Value v) { state->resolve(std::move(v), true, false, {}); },
      [state](Error err) { state->reject(std::move(err)); },
  };
}

}  // namespace kestro
