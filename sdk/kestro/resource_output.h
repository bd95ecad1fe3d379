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

template <>
struct OutputTypeOf<std::shared_ptr<Resource>> {
  using type = ResourceOutput;
};
template <>
struct OutputTypeOf<std::vector<std::shared_ptr<Resource>>> {
  using type = ResourceArrayOutput;
};

// Holds any input whose value is a resource: a ResourceOutput, or a resource itself.
class KESTRO_RUNTIME_EXPORT ResourceInput : public InterfaceHandle {
 public:
  ResourceInput() = default;
  template <class T>
  requires ImplementsInterface<T, ResourceInput> ResourceInput(
      T v)  // NOLINT(google-explicit-constructor): like an interface conversion
      : InterfaceHandle(Value::Of(std::move(v))) {}
  // A resource stands for itself (a known output of it).
  template <class R>
  requires std::is_base_of_v<Resource, R> ResourceInput(
      std::shared_ptr<R> r)  // NOLINT(google-explicit-constructor)
      : ResourceInput(Of(std::shared_ptr<Resource>(std::move(r)))) {}

  static TypeDecl KestroDescribe();
  const Type* ElementType() const;
  ResourceOutput ToResourceOutput() const;
  ResourceOutput ToResourceOutputWithContext(const CallContext& ctx) const;

 private:
  static ResourceInput Of(std::shared_ptr<Resource> r);
};

class KESTRO_RUNTIME_EXPORT ResourceOutput
    : public OutputOf<ResourceOutput, std::shared_ptr<Resource>>,
      public AppliesTo<ResourceOutput, std::shared_ptr<Resource>> {
 public:
  using OutputOf::OutputOf;
  using kestro_interfaces = std::tuple<ResourceInput>;
  static TypeDecl KestroDescribe();
  ResourceOutput ToResourceOutput() const { return *this; }
  ResourceOutput ToResourceOutputWithContext(const CallContext&) const { return *this; }
};

class KESTRO_RUNTIME_EXPORT ResourceArrayInput : public InterfaceHandle {
 public:
  ResourceArrayInput() = default;
  template <class T>
  requires ImplementsInterface<T, ResourceArrayInput> ResourceArrayInput(
      T v)  // NOLINT(google-explicit-constructor): like an interface conversion
      : InterfaceHandle(Value::Of(std::move(v))) {}

  static TypeDecl KestroDescribe();
  const Type* ElementType() const;
  ResourceArrayOutput ToResourceArrayOutput() const;
  ResourceArrayOutput ToResourceArrayOutputWithContext(const CallContext& ctx) const;
};

// A plain list of resource inputs.
class KESTRO_RUNTIME_EXPORT ResourceArray : public std::vector<ResourceInput>, public InputValue {
 public:
  using vector::vector;
  using kestro_interfaces = std::tuple<ResourceArrayInput>;
  static TypeDecl KestroDescribe();
  const Type* ElementType() const;
  ResourceArrayOutput ToResourceArrayOutput() const;
  ResourceArrayOutput ToResourceArrayOutputWithContext(const CallContext& ctx) const;
};

class KESTRO_RUNTIME_EXPORT ResourceArrayOutput
    : public OutputOf<ResourceArrayOutput, std::vector<std::shared_ptr<Resource>>>,
      public AppliesTo<ResourceArrayOutput, std::vector<std::shared_ptr<Resource>>> {
 public:
  using OutputOf::OutputOf;
  using kestro_interfaces = std::tuple<ResourceArrayInput>;
  static TypeDecl KestroDescribe();
  ResourceArrayOutput ToResourceArrayOutput() const { return *this; }
  ResourceArrayOutput ToResourceArrayOutputWithContext(const CallContext&) const { return *this; }
  // The resource at i, or none when i is out of range.
  ResourceOutput Index(IntInput i) const;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_RESOURCE_OUTPUT_H_
