// Transformations: functions that may rewrite a resource's inputs and options before it is
// registered or read.
#include <utility>

#include "kestro/context.h"
#include "kestro/internal/context_state.h"
#include "kestro/transformation.h"

namespace kestro {
namespace internal {

Result<TransformedRegistration> ContextState::applyTransformations(
    const std::string& type, const std::string& name, Input props,
    const std::shared_ptr<Resource>& resource, resourceOptions opts,
    const std::vector<ResourceOption>& options) {
  // The list is taken once: transformations added to the parent later do not reach this resource.
  std::vector<ResourceTransformation> list = opts.Transformations;
  if (opts.Parent) {
    std::vector<ResourceTransformation> inherited = opts.Parent->getTransformations();
    list.insert(list.end(), inherited.begin(), inherited.end());
  }
  for (const ResourceTransformation& t : list) {
    if (!t) continue;
    std::optional<ResourceTransformationResult> result =
        t(ResourceTransformationArgs{resource, type, name, props, options});
    if (!result) continue;
    resourceOptions next = applyResourceOptions(result->Opts);
    if (next.Parent && next.Parent != opts.Parent) {
      return NewError(
          "transformations cannot currently be used to change the `parent` of a resource");
    }
    props = std::move(result->Props);
    opts = std::move(next);
  }
  return TransformedRegistration{std::move(props), std::move(opts), std::move(list)};
}

}  // namespace internal

Error Context::RegisterStackTransformation(ResourceTransformation t) {
  state_->stackResource()->addTransformation(std::move(t));
  return Error();
}

}  // namespace kestro
