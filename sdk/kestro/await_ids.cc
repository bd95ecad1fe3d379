// awaitID and awaitURN: the reads of ID and URN outputs that marshalling and registration use.
#include "kestro/convert.h"
#include "kestro/families.h"

namespace kestro {

AwaitedID awaitID(const CallContext& ctx, const IDOutput& o) {
  Awaited a = awaitWithContext(ctx, o);
  if (a.err || !a.known) return AwaitedID{ID(), a.known, false, std::move(a.err)};
  const Value text =
      convert(a.value.empty() ? Value::Of(std::string()) : a.value, TypeOf<std::string>());
  return AwaitedID{ID(*text.As<std::string>()), true, a.secret, Error()};
}

AwaitedURN awaitURN(const CallContext& ctx, const URNOutput& o) {
  Awaited a = awaitWithContext(ctx, o);
  if (a.err || !a.known) return AwaitedURN{URN(), a.known, a.secret, std::move(a.err)};
  const Value text =
      convert(a.value.empty() ? Value::Of(std::string()) : a.value, TypeOf<std::string>());
  return AwaitedURN{URN(*text.As<std::string>()), true, a.secret, Error()};
}

}  // namespace kestro
