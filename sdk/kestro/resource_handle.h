// Typed resource handles: the description of `std::shared_ptr<R>` for a resource class R.
//
// Resources are held by shared pointer. A destination of a handle type (a field of a method's
// result record, the element of `BucketOutput`) takes a rebuilt resource when the resource's
// class is R or derives from it, so a binding hands out a `std::shared_ptr<aws::Provider>` and
// user code never casts. A resource class opts in with one line:
//
//   class Bucket final : public kestro::CustomResourceState {
//    public:
//     static kestro::TypeDecl KestroDescribe();
//     static kestro::TypeDecl KestroDescribeHandle() {
//       return kestro::ResourceHandleDecl<Bucket>();
//     }
//   };
//   kestro::TypeOf<std::shared_ptr<Bucket>>();  // "*aws.s3.Bucket"
//
// Generated classes add to the declaration what their input families need (the element type,
// the input interfaces the handle implements, its conversions).
#ifndef KESTRO_KESTRO_RESOURCE_HANDLE_H_
#define KESTRO_KESTRO_RESOURCE_HANDLE_H_

#include <memory>
#include <type_traits>

#include "common/types/type.h"
#include "kestro/resource.h"

namespace kestro {

// The declaration of `std::shared_ptr<R>`: an opaque value named "*" + R's name whose operations
// read the held resource and store a resource of R's class (see TypeOps::set_resource).
template <class R>
TypeDecl ResourceHandleDecl() {
  static_assert(std::is_base_of_v<Resource, R>, "a resource handle holds a resource");
  using H = std::shared_ptr<R>;
  TypeOps ops = type_internal::BasicOps<H>();
  ops.get_resource = [](const void* p) -> std::shared_ptr<Resource> {
    return *static_cast<const H*>(p);
  };
  ops.set_resource = [](void* p, const std::shared_ptr<Resource>& r) {
    H typed = std::dynamic_pointer_cast<R>(r);
    if (typed == nullptr && r != nullptr) return false;
    *static_cast<H*>(p) = std::move(typed);
    return true;
  };
  return TypeDecl(Kind::kOther, "*" + TypeOf<R>()->name()).Ops(ops);
}

}  // namespace kestro

#endif  // KESTRO_KESTRO_RESOURCE_HANDLE_H_
