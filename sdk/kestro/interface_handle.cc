/*
 * Describes interface handle types and calls a held value's conversion by name, the path taken
 * when no conversions were bound.
 */
#include "kestro/interface_handle.h"

#include "common/util/contract/contract.h"

namespace kestro {

TypeDecl InterfaceHandle::DescribeInterface(std::string name, const TypeOps& ops) {
  TypeDecl decl(Kind::kAny, std::move(name));
  decl.Interface().Implements(&InputInterface).Ops(ops);
  return decl;
}

Value InterfaceHandle::CallMethod(std::string_view method, const CallContext& ctx,
                                  std::string_view handle_name) const {
  util::contract::Assertf(!value_.empty(), "%s on an empty %s", method, handle_name);
  // The emptiness check must come first, because an empty value has no type to search for the
  // method.
  const Method* m = value_.type()->FindMethod(method);
  util::contract::Assertf(m != nullptr, "%v held by a %s has no method %s", value_.type(),
                          handle_name, method);
  return m->call(ctx, value_.data());
}

}  // namespace kestro
