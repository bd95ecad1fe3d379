// awaitID and awaitURN: the reads of ID and URN outputs that marshalling and registration use,
// blocking and from a task.
#include "kestro/convert.h"
#include "kestro/families.h"
#include "kestro/internal/await_inputs.h"
#include "kestro/internal/await_name.h"

namespace kestro {

namespace internal {

std::string nameText(const Value& v) {
  if (v.empty()) return "";
  // IDs, URNs and strings hold their text: read it without a converted copy of the value.
  const Type* t = v.type();
  if (t->kind() == Kind::kString && t->ops().get_string != nullptr) {
    return std::string(t->ops().get_string(v.data()));
  }
  return *convert(v, TypeOf<std::string>()).As<std::string>();
}

bool peekSettledName(const Output& o, SettledName& out) {
  out = SettledName{};
  if (!o.getState()) return true;
  SettledChain chain;
  if (!peekSettledChain(o.getState(), chain)) {
    out.pending = std::move(chain.pending);
    return false;
  }
  out.known = chain.known;
  out.secret = chain.secret;
  out.err = chain.err;
  if (chain.err || !chain.known) return true;
  const Value& v = *chain.value;
  if (v.empty()) return true;
  const Type* t = v.type();
  if (t->kind() != Kind::kString || t->ops().get_string == nullptr) return false;
  out.text = t->ops().get_string(v.data());
  return true;
}

Task<AwaitedName> awaitName(const Output& o, CallContext ctx) {
  if (!o.getState()) co_return AwaitedName{};
  Awaited a = co_await AwaitChain(o.getState(), std::move(ctx));
  if (a.err || !a.known) co_return AwaitedName{"", a.known, a.secret, std::move(a.err)};
  co_return AwaitedName{nameText(a.value), true, a.secret, Error()};
}

}  // namespace internal

AwaitedID awaitID(const CallContext& ctx, const IDOutput& o) {
  Awaited a = awaitWithContext(ctx, o);
  if (a.err || !a.known) return AwaitedID{ID(), a.known, false, std::move(a.err)};
  return AwaitedID{ID(internal::nameText(a.value)), true, a.secret, Error()};
}

AwaitedURN awaitURN(const CallContext& ctx, const URNOutput& o) {
  Awaited a = awaitWithContext(ctx, o);
  if (a.err || !a.known) return AwaitedURN{URN(), a.known, a.secret, std::move(a.err)};
  return AwaitedURN{URN(internal::nameText(a.value)), true, a.secret, Error()};
}

}  // namespace kestro
