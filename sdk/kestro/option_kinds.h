// The three kinds of option: `ResourceOption` (registrations), `InvokeOption` (invokes and
// method calls) and `ResourceOrInvokeOption` (both). The records they apply to and the option
// constructors are in resource_options.h; this header only needs the records declared, so that
// the transformation records (transformation.h), which hold options, are complete wherever a
// resource is.
#ifndef KESTRO_KESTRO_OPTION_KINDS_H_
#define KESTRO_KESTRO_OPTION_KINDS_H_

#include <functional>
#include <memory>
#include <utility>

#include "kestro_runtime_export.h"

namespace kestro {

struct resourceOptions;
struct InvokeOptions;

// An option of a registration. The default instance is the absent option, which applying skips.
class KESTRO_RUNTIME_EXPORT ResourceOption {
 public:
  // The absent option.
  ResourceOption() = default;
  // The option that `apply` makes to the options record of a registration.
  explicit ResourceOption(std::function<void(resourceOptions&)> apply);

  // Makes the option in `opts`; the absent option changes nothing.
  void applyResourceOption(resourceOptions& opts) const;
  // False for the absent option.
  explicit operator bool() const { return apply_ != nullptr; }

 private:
  friend class ResourceOrInvokeOption;
  using Apply = std::function<void(resourceOptions*, InvokeOptions*)>;
  explicit ResourceOption(std::shared_ptr<const Apply> apply) : apply_(std::move(apply)) {}
  std::shared_ptr<const Apply> apply_;
};

// An option of an invoke or a method call. The default instance is the absent option.
class KESTRO_RUNTIME_EXPORT InvokeOption {
 public:
  // The absent option.
  InvokeOption() = default;
  // The option that `apply` makes to the options record of an invoke or a method call.
  explicit InvokeOption(std::function<void(InvokeOptions&)> apply);

  // Makes the option in `opts`; the absent option changes nothing.
  void applyInvokeOption(InvokeOptions& opts) const;
  // False for the absent option.
  explicit operator bool() const { return apply_ != nullptr; }

 private:
  friend class ResourceOrInvokeOption;
  using Apply = std::function<void(resourceOptions*, InvokeOptions*)>;
  explicit InvokeOption(std::shared_ptr<const Apply> apply) : apply_(std::move(apply)) {}
  std::shared_ptr<const Apply> apply_;
};

// An option of both kinds, built from one function that receives both records with exactly one
// of them present: the resource record when applied as a resource option, the invoke record
// when applied as an invoke option. Converts implicitly to either kind.
class KESTRO_RUNTIME_EXPORT ResourceOrInvokeOption {
 public:
  // The option's function: exactly one of its arguments is non-null.
  using Apply = std::function<void(resourceOptions*, InvokeOptions*)>;

  // The absent option.
  ResourceOrInvokeOption() = default;
  // The option `apply` makes.
  explicit ResourceOrInvokeOption(Apply apply);

  // Makes the option in the registration options `opts`; the absent option changes nothing.
  void applyResourceOption(resourceOptions& opts) const;
  // Makes the option in the invoke options `opts`; the absent option changes nothing.
  void applyInvokeOption(InvokeOptions& opts) const;
  // False for the absent option.
  explicit operator bool() const { return apply_ != nullptr; }

  // The same option as a registration option, or as an invoke option.
  operator ResourceOption() const { return ResourceOption(apply_); }  // NOLINT
  operator InvokeOption() const { return InvokeOption(apply_); }      // NOLINT

 private:
  std::shared_ptr<const Apply> apply_;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_OPTION_KINDS_H_
