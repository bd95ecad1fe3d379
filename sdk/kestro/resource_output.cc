/*
 * Describes resource inputs and outputs, single and in lists, to the type system and implements
 * the conversions between them. Conversions without a context forward to the WithContext form with
 * a background context. The input interfaces then reach the concrete type through a method looked
 * up by name, so the strings registered in the KestroDescribe functions must match those passed to
 * Call.
 */
#include "kestro/resource_output.h"

#include "kestro/families_support.h"
#include "kestro/lift.h"

namespace kestro {

namespace fi = families_internal;

// Any resource fits a base-class handle, so unlike ResourceHandleDecl this needs no cast, and
// set_resource accepts every value, null included.
template <>
const Type* TypeOf<std::shared_ptr<Resource>>() {
  // Built once, on first use, and not freed, so callers get the same pointer and it stays valid
  // through program exit.
  static const Type* const type = [] {
    using H = std::shared_ptr<Resource>;
    TypeOps ops = type_internal::BasicOps<H>();
    ops.get_resource = [](const void* p) { return *static_cast<const H*>(p); };
    ops.set_resource = [](void* p, const H& r) {
      *static_cast<H*>(p) = r;
      return true;
    };
    return new Type(TypeDecl(Kind::kOther, "kestro.Resource").Ops(ops));
  }();
  return type;
}

TypeDecl ResourceInput::KestroDescribe() {
  return InterfaceDecl<ResourceInput>("kestro.ResourceInput");
}
const Type* ResourceInput::ElementType() const { return TypeOf<std::shared_ptr<Resource>>(); }
ResourceOutput ResourceInput::ToResourceOutput() const {
  return ToResourceOutputWithContext(CallContext::Background());
}
ResourceOutput ResourceInput::ToResourceOutputWithContext(const CallContext& ctx) const {
  return Call<ResourceOutput>("ToResourceOutputWithContext", ctx, "ResourceInput");
}
ResourceInput ResourceInput::Of(std::shared_ptr<Resource> r) {
  return fi::Resolved<ResourceOutput>(std::move(r));
}

TypeDecl ResourceOutput::KestroDescribe() {
  // &TypeOf passes the function without calling it, so ResourceOutput can name its own type while
  // that type is still being described.
  return OutputDecl<ResourceOutput>("kestro.ResourceOutput")
      .Implements(&TypeOf<ResourceInput>)
      .AddMethod(
          Method{"ToResourceOutputWithContext", &TypeOf<ResourceOutput>,
                 [](const CallContext& ctx, const void* self) {
                   return Value::Of(
                       static_cast<const ResourceOutput*>(self)->ToResourceOutputWithContext(ctx));
                 }});
}

TypeDecl ResourceArrayInput::KestroDescribe() {
  return InterfaceDecl<ResourceArrayInput>("kestro.ResourceArrayInput");
}
const Type* ResourceArrayInput::ElementType() const {
  return TypeOf<std::vector<std::shared_ptr<Resource>>>();
}
ResourceArrayOutput ResourceArrayInput::ToResourceArrayOutput() const {
  return ToResourceArrayOutputWithContext(CallContext::Background());
}
ResourceArrayOutput ResourceArrayInput::ToResourceArrayOutputWithContext(
    const CallContext& ctx) const {
  return Call<ResourceArrayOutput>("ToResourceArrayOutputWithContext", ctx, "ResourceArrayInput");
}

namespace {
// Shared by ResourceArray and ResourceArrayOutput. `self` has lost its type, so C must be the
// class the method is added to.
template <class C>
Method ToResourceArrayOutputMethod() {
  return Method{
      "ToResourceArrayOutputWithContext", &TypeOf<ResourceArrayOutput>,
      [](const CallContext& ctx, const void* self) {
        return Value::Of(static_cast<const C*>(self)->ToResourceArrayOutputWithContext(ctx));
      }};
}
}  // namespace

TypeDecl ResourceArray::KestroDescribe() {
  // The container holds ResourceInput elements but declares a vector of resource pointers as its
  // element type, which is the form its value takes once the inputs are resolved.
  return NamedContainerDecl<ResourceArray, std::vector<ResourceInput>>("kestro.ResourceArray")
      .Implements(&InputInterface)
      .Implements(&TypeOf<ResourceArrayInput>)
      .ElementType(&TypeOf<std::vector<std::shared_ptr<Resource>>>)
      .AddMethod(ToResourceArrayOutputMethod<ResourceArray>());
}
const Type* ResourceArray::ElementType() const {
  return TypeOf<std::vector<std::shared_ptr<Resource>>>();
}
ResourceArrayOutput ResourceArray::ToResourceArrayOutput() const {
  return ToResourceArrayOutputWithContext(CallContext::Background());
}
ResourceArrayOutput ResourceArray::ToResourceArrayOutputWithContext(const CallContext& ctx) const {
  return ToOutputT<ResourceArrayOutput>(ctx, Value::Of(*this));
}

TypeDecl ResourceArrayOutput::KestroDescribe() {
  return OutputDecl<ResourceArrayOutput>("kestro.ResourceArrayOutput")
      .Implements(&TypeOf<ResourceArrayInput>)
      .AddMethod(ToResourceArrayOutputMethod<ResourceArrayOutput>());
}
ResourceOutput ResourceArrayOutput::Index(IntInput i) const {
  // IndexAll combines the list and the index into one output, so the result waits for both; the
  // function then takes the element from that pair.
  return fi::IndexAll(*this, std::move(i)).ApplyT([](const Any& pair) {
    return fi::ListElement<std::vector<std::shared_ptr<Resource>>>(pair);
  });
}

}  // namespace kestro
