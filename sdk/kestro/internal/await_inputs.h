// The walk that resolves an input into its plain value: every output nested in it (at any
// depth, in records, lists, maps, optionals and any-holders) is awaited, and the plain value is
// written into a destination slot. It runs on a task and suspends while an output is pending.
#ifndef KESTRO_KESTRO_INTERNAL_AWAIT_INPUTS_H_
#define KESTRO_KESTRO_INTERNAL_AWAIT_INPUTS_H_

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/call_context.h"
#include "kestro/internal/task.h"
#include "kestro/output_state.h"
#include "kestro_runtime_export.h"

namespace kestro::internal {

// What a walk found: whether every part was known, whether any was secret, the dependencies of
// every awaited output (concatenated, duplicates kept) and the first error met.
struct KESTRO_RUNTIME_EXPORT InputsAwaited {
  bool known = true;
  bool secret = false;
  Dependencies deps;
  Error err;

  void Add(InputsAwaited part);
};

// Walks the value at (`type`, `data`) into `dest`. `declared` is the type the value was declared
// with where it sits (an input interface for a record field, list element or map value declared
// so); the value's own type otherwise. The walk visits every part even after an unknown or failed
// one. REQUIRES: a value (`type` and `data` not null: "must be valid").
KESTRO_RUNTIME_EXPORT Task<InputsAwaited> awaitInputs(CallContext ctx, const Type* type,
                                                      const void* data, const Type* declared,
                                                      ValueRef dest);

// What awaiting the chain of outputs from a state gives (see AwaitChain) once every link has
// settled, read in place: nothing is copied, and `value` and `deps` point into the settled states
// (or into `merged`), which live as long as the head of the chain. A walk whose inputs have
// mostly settled by the time it runs reads them this way, without a task or a copy.
struct KESTRO_RUNTIME_EXPORT SettledChain {
  // The value: null when unknown or failed (or when the chain ends in the null output).
  const Value* value = nullptr;
  bool known = false;
  bool secret = false;
  // The dependencies of every link; `merged` when more than one link has some.
  const Dependencies* deps = nullptr;
  Dependencies merged;
  // The failure of the link that failed; null when none did.
  const Error* err = nullptr;
  // When the chain has not settled: the link that is pending.
  std::shared_ptr<OutputState> pending;
};

// Fills `out` with what AwaitChain(`state`) gives and returns true when every link of the chain
// has settled; returns false while one is pending, with that link in `out.pending` (and the rest
// of `out` unspecified). The null state reads as
// NullAwaited().
KESTRO_RUNTIME_EXPORT bool peekSettledChain(const std::shared_ptr<OutputState>& state,
                                            SettledChain& out);

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_AWAIT_INPUTS_H_
