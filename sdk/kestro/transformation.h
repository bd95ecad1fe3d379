// The records a resource transformation (`ResourceTransformation`, resource.h) takes and returns.
//
// resource.h includes this header, so that every copy of a transformation sees complete records;
// the constructors of the options in `Opts` are in resource_options.h.
//
//   kestro::ResourceTransformation protectAll =
//       [](const kestro::ResourceTransformationArgs& args)
//           -> std::optional<kestro::ResourceTransformationResult> {
//         std::vector<kestro::ResourceOption> opts = args.Opts;
//         opts.push_back(kestro::Protect(true));
//         return kestro::ResourceTransformationResult{args.Props, std::move(opts)};
//       };
#ifndef KESTRO_KESTRO_TRANSFORMATION_H_
#define KESTRO_KESTRO_TRANSFORMATION_H_

#include <memory>
#include <string>
#include <vector>

#include "kestro/option_kinds.h"
#include "kestro/output.h"

namespace kestro {

class Resource;

// What a transformation sees of the resource being registered.
struct ResourceTransformationArgs {
  // The resource object being registered.
  std::shared_ptr<kestro::Resource> Resource{};
  // Its type token.
  std::string Type{};
  // Its name.
  std::string Name{};
  // Its inputs as they stand after the earlier transformations; empty for none.
  Input Props{};
  // The options as the program passed them to the registration.
  std::vector<ResourceOption> Opts{};
};

// What a transformation returns to change the resource.
struct ResourceTransformationResult {
  // The inputs to use from now on; empty for none.
  Input Props{};
  // The complete options to use from now on: an option left out is dropped.
  std::vector<ResourceOption> Opts{};
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_TRANSFORMATION_H_
