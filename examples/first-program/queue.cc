/*
 * Registers a queue named "jobs" and exports its `Arn` output as "jobsArn"; a failed registration
 * returns before the export.
 */
#include "queue.h"

#include <memory>

namespace first_program {

kestro::Error Body(kestro::Context& ctx) {
  auto jobs = std::make_shared<Queue>();
  QueueArgs args;
  args.Name = kestro::String("jobs");
  if (kestro::Error err = ctx.RegisterResource("example:index:Queue", "jobs", args, jobs)) {
    return err;
  }
  ctx.Export("jobsArn", jobs->Arn);
  return kestro::Error();
}

}  // namespace first_program
