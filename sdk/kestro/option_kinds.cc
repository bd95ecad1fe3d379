/*
 * Turns each kind of option function into one shared callable that takes both record pointers.
 * Applying passes the record at hand and null for the other, so a function given directly to
 * ResourceOrInvokeOption must test which pointer is set.
 */
#include "kestro/option_kinds.h"

#include <utility>

#include "kestro/resource_options.h"

namespace kestro {

// An empty `apply` must become a null `apply_`: wrapped in the lambda it would look present, and
// calling it would throw std::bad_function_call.
ResourceOption::ResourceOption(std::function<void(resourceOptions&)> apply)
    : apply_(
          apply ? std::make_shared<const Apply>(
                      [apply = std::move(apply)](resourceOptions* r, InvokeOptions*) { apply(*r); })
                : nullptr) {}

void ResourceOption::applyResourceOption(resourceOptions& opts) const {
  if (apply_) (*apply_)(&opts, nullptr);
}

InvokeOption::InvokeOption(std::function<void(InvokeOptions&)> apply)
    : apply_(
          apply ? std::make_shared<const Apply>(
                      [apply = std::move(apply)](resourceOptions*, InvokeOptions* i) { apply(*i); })
                : nullptr) {}

void InvokeOption::applyInvokeOption(InvokeOptions& opts) const {
  if (apply_) (*apply_)(nullptr, &opts);
}

ResourceOrInvokeOption::ResourceOrInvokeOption(Apply apply)
    : apply_(apply ? std::make_shared<const Apply>(std::move(apply)) : nullptr) {}

void ResourceOrInvokeOption::applyResourceOption(resourceOptions& opts) const {
  if (apply_) (*apply_)(&opts, nullptr);
}

void ResourceOrInvokeOption::applyInvokeOption(InvokeOptions& opts) const {
  if (apply_) (*apply_)(nullptr, &opts);
}

}  // namespace kestro
