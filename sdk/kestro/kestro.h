// Everything a deployment program's body uses, in one include: the run driver, the context,
// outputs and apply, the value families, resources and their options, and configuration.
//
//   #include "kestro/kestro.h"
//
//   int main() {
//     kestro::Run([](kestro::Context& ctx) -> kestro::Error {
//       std::string region = kestro::config::Require(ctx, "region");
//       ...
//       return kestro::Error();
//     });
//   }
//
// None of these headers reaches the engine protocol, the transport or the runtime's internals.
#ifndef KESTRO_KESTRO_KESTRO_H_
#define KESTRO_KESTRO_KESTRO_H_

#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro/alias.h"
#include "kestro/any_output.h"
#include "kestro/apply.h"
#include "kestro/asset.h"
#include "kestro/config/config.h"
#include "kestro/context.h"
#include "kestro/families.h"
#include "kestro/lift.h"
#include "kestro/log.h"
#include "kestro/output.h"
#include "kestro/resource.h"
#include "kestro/resource_options.h"
#include "kestro/resource_state.h"
#include "kestro/run.h"
#include "kestro/transformation.h"

#endif  // KESTRO_KESTRO_KESTRO_H_
