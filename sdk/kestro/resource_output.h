// Outputs and inputs of resources: `ResourceOutput` (a resource), `ResourceInput`, and the list
// forms `ResourceArray`, `ResourceArrayInput`, `ResourceArrayOutput`.
#ifndef KESTRO_KESTRO_RESOURCE_OUTPUT_H_
#define KESTRO_KESTRO_RESOURCE_OUTPUT_H_

#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kestro/apply.h"
#include "kestro/families.h"
#include "kestro/interface_handle.h"
#include "kestro/output.h"
#include "kestro_runtime_export.h"

namespace kestro {

class Resource;
class ResourceOutput;
class ResourceArrayInput;
class ResourceArrayOutput;

// Resources are held by shared pointer and compared by identity.
template <>
KESTRO_RUNTIME_EXPORT const Type* TypeOf<std::shared_ptr<Resource>>();

// ApplyT of a function returning a resource gives a ResourceOutput.
template <>
struct OutputTypeOf<std::shared_ptr<Resource>> {
  // ResourceOutput.
  using type = ResourceOutput;
};
// ApplyT of a function returning a list of resources gives a ResourceArrayOutput.
template <>
struct OutputTypeOf<std::vector<std::shared_ptr<Resource>>> {
  // ResourceArrayOutput.
  using type = ResourceArrayOutput;
};

// Holds any input whose value is a resource: a ResourceOutput, or a resource itself.
class KESTRO_RUNTIME_EXPORT ResourceInput : public InterfaceHandle {
 public:
  // The empty handle: it holds no input.
  ResourceInput() = default;
  // Holds `v`, a value of a type that implements ResourceInput.
  template <class T>
  requires ImplementsInterface<T, ResourceInput> ResourceInput(
      T v)  // NOLINT(google-explicit-constructor): like an interface conversion
      : InterfaceHandle(Value::Of(std::move(v))) {}
  // A resource stands for itself (a known output of it).
  template <class R>
  requires std::is_base_of_v<Resource, R> ResourceInput(
      std::shared_ptr<R> r)  // NOLINT(google-explicit-constructor)
      : ResourceInput(Of(std::shared_ptr<Resource>(std::move(r)))) {}

  // The description of the interface "kestro.ResourceInput".
  static TypeDecl KestroDescribe();
  // The description of std::shared_ptr<Resource>.
  const Type* ElementType() const;
  // The held input as a ResourceOutput, by its type's own conversion (the WithContext form passes
  // `ctx` on). REQUIRES: the handle holds an input.
  ResourceOutput ToResourceOutput() const;
  ResourceOutput ToResourceOutputWithContext(const CallContext& ctx) const;

 private:
  static ResourceInput Of(std::shared_ptr<Resource> r);
};

// An output whose value is a resource: what ApplyT gives for a function returning one.
class KESTRO_RUNTIME_EXPORT ResourceOutput
    : public OutputOf<ResourceOutput, std::shared_ptr<Resource>>,
      public AppliesTo<ResourceOutput, std::shared_ptr<Resource>> {
 public:
  // The null output, or one over a given state (see Output).
  using OutputOf::OutputOf;
  // The input interface a ResourceOutput converts to implicitly.
  using kestro_interfaces = std::tuple<ResourceInput>;
  // The description of the type "kestro.ResourceOutput".
  static TypeDecl KestroDescribe();
  // This output itself: a copy of the handle, on the same state.
  ResourceOutput ToResourceOutput() const { return *this; }
  ResourceOutput ToResourceOutputWithContext(const CallContext&) const { return *this; }
};

// Holds any input whose value is a list of resources: a ResourceArray, a ResourceArrayOutput, or
// nothing.
class KESTRO_RUNTIME_EXPORT ResourceArrayInput : public InterfaceHandle {
 public:
  // The empty handle: it holds no input.
  ResourceArrayInput() = default;
  // Holds `v`, a value of a type that implements ResourceArrayInput.
  template <class T>
  requires ImplementsInterface<T, ResourceArrayInput> ResourceArrayInput(
      T v)  // NOLINT(google-explicit-constructor): like an interface conversion
      : InterfaceHandle(Value::Of(std::move(v))) {}

  // The description of the interface "kestro.ResourceArrayInput".
  static TypeDecl KestroDescribe();
  // The description of std::vector<std::shared_ptr<Resource>>.
  const Type* ElementType() const;
  // The held input as a ResourceArrayOutput, by its type's own conversion (the WithContext form
  // passes `ctx` on). REQUIRES: the handle holds an input.
  ResourceArrayOutput ToResourceArrayOutput() const;
  ResourceArrayOutput ToResourceArrayOutputWithContext(const CallContext& ctx) const;
};

// A plain list of resource inputs.
class KESTRO_RUNTIME_EXPORT ResourceArray : public std::vector<ResourceInput>, public InputValue {
 public:
  // Constructs as std::vector does.
  using vector::vector;
  // The input interface a ResourceArray converts to implicitly.
  using kestro_interfaces = std::tuple<ResourceArrayInput>;
  // The description of the type "kestro.ResourceArray".
  static TypeDecl KestroDescribe();
  // The description of std::vector<std::shared_ptr<Resource>>.
  const Type* ElementType() const;
  // A ResourceArrayOutput of the elements' values: it settles once every element has, known only if
  // every element is, secret if any is, with the dependencies of all.
  ResourceArrayOutput ToResourceArrayOutput() const;
  ResourceArrayOutput ToResourceArrayOutputWithContext(const CallContext& ctx) const;
};

// An output whose value is a list of resources: what ApplyT gives for a function returning one.
class KESTRO_RUNTIME_EXPORT ResourceArrayOutput
    : public OutputOf<ResourceArrayOutput, std::vector<std::shared_ptr<Resource>>>,
      public AppliesTo<ResourceArrayOutput, std::vector<std::shared_ptr<Resource>>> {
 public:
  // The null output, or one over a given state (see Output).
  using OutputOf::OutputOf;
  // The input interface a ResourceArrayOutput converts to implicitly.
  using kestro_interfaces = std::tuple<ResourceArrayInput>;
  // The description of the type "kestro.ResourceArrayOutput".
  static TypeDecl KestroDescribe();
  // This output itself: a copy of the handle, on the same state.
  ResourceArrayOutput ToResourceArrayOutput() const { return *this; }
  ResourceArrayOutput ToResourceArrayOutputWithContext(const CallContext&) const { return *this; }
  // The resource at i, or none when i is out of range.
  ResourceOutput Index(IntInput i) const;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_RESOURCE_OUTPUT_H_
