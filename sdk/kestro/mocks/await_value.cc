// Reading outputs in tests.

#include "kestro/mocks/await_value.h"

#include "common/util/sprintf.h"
#include "kestro/convert.h"
#include "kestro/internal/context_state.h"
#include "kestro/lift.h"

namespace kestro::testing::testing_internal {

Awaited awaitInput(const Input& input, const CallContext& ctx) {
  const Value& held = input.value();
  // An output (the null output too) is awaited as it stands; anything else is lifted, which
  // awaits every output nested in it and yields the plain value.
  const Value output = holdsOutput(held) ? held : toOutputWithContext(ctx, held);
  const std::shared_ptr<OutputState> state = getOutputState(output);
  return state ? state->await(ctx) : NullAwaited();
}

Result<Value> valueAs(const Value& v, const Type* target) {
  if (v.type() == target) return v;
  if (v.type()->ConvertibleTo(target)) return convert(v, target);
  return coerceTypeConversion(v, target);
}

Result<Input> exportOf(const Context& ctx, const std::string& name) {
  const auto& exports = internal::stateOf(ctx).exports();
  auto it = exports.find(name);
  if (it == exports.end()) return Errorf("no export named %q", name);
  return it->second;
}

}  // namespace kestro::testing::testing_internal
