// Dependency resources: resources known only by their URN (and, for custom and provider
// resources, their ID), such as those rebuilt from resource references or returned by method
// calls. Their outputs are settled from the start (the URN known, the ID known unless it is
// empty), not secret, created in the given work group (the context's `join`) and depending on
// the resource itself.
//
//   std::shared_ptr<ProviderResourceState> p = newDependencyProviderResource(
//       ctx.join(), URN("urn:kestro:dev::proj::kestro:providers:aws::default"), ID("7e0a"));
//   p->getPackage();  // "aws"
//
// Lifetime: an output lists its resource as a dependency, so a resource that also stored its
// outputs would keep itself alive for ever. A dependency resource therefore stores only the URN
// and ID values; `URN()` and `ID()` make a fresh settled output on each call. The outputs keep
// the resource alive, the resource does not keep them, and both are freed with the last handle.
// The fields `urn_` and `id_` of these states stay null: read them through `URN()` and `ID()`.
#ifndef KESTRO_KESTRO_DEPENDENCY_RESOURCE_H_
#define KESTRO_KESTRO_DEPENDENCY_RESOURCE_H_

#include <memory>

#include "kestro/families.h"
#include "kestro/resource_state.h"
#include "kestro/work_group.h"
#include "kestro_runtime_export.h"

namespace kestro {

// A component whose URN output is `urn`, known. It is marked `setKeepDependency`: it stands for
// itself when it is a dependency, since its children are not known here.
KESTRO_RUNTIME_EXPORT std::shared_ptr<ResourceState> newDependencyResource(
    std::shared_ptr<workGroup> join, URN urn);

// A custom resource whose URN output is `urn` (known) and whose ID output is `id`, known exactly
// when `id` is not empty.
KESTRO_RUNTIME_EXPORT std::shared_ptr<CustomResourceState> newDependencyCustomResource(
    std::shared_ptr<workGroup> join, URN urn, ID id);

// A provider resource with URN and ID outputs as for a custom resource, serving the package
// named by the type in `urn`: the member of its type token ("aws" for "kestro:providers:aws").
// A URN that is not valid, or whose type has exactly one ":", gives the empty package.
KESTRO_RUNTIME_EXPORT std::shared_ptr<ProviderResourceState> newDependencyProviderResource(
    std::shared_ptr<workGroup> join, URN urn, ID id);

}  // namespace kestro

#endif  // KESTRO_KESTRO_DEPENDENCY_RESOURCE_H_
