#include "kestro/run.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

#include "common/env/flags.h"
#include "common/env/store.h"
#include "common/util/ciutil/ciutil.h"
#include "common/util/logging/logging.h"
#include "common/workspace/initialize.h"
#include "kestro/config/missing_config_error.h"
#include "kestro/internal/task.h"
#include "kestro/module_registry.h"
#include "kestro/registry.h"
#include "kestro/resource_state.h"

namespace kestro {

namespace logging = util::logging;

namespace internal {

Error StartUp() {
  static std::once_flag once;
  static Error* failure = nullptr;
  std::call_once(once, [] {
    (void)RegisteredOutputTypes();  // the value families register on first use of the registry
    RunPackageStartUps();           // then the generated packages linked into the program
    (void)disableResourceReferences();
    (void)env::DeclareFlags();
    (void)util::ciutil::Detectors();
    if (Error err = workspace::Initialize()) failure = new Error(std::move(err));
  });
  return failure != nullptr ? *failure : Error();
}

}  // namespace internal

Error RunWithContext(Context& ctx, const RunFunc& body, std::source_location caller) {
  auto stack = std::make_shared<ResourceState>();
  if (Error err =
          ctx.registerResource("kestro:kestro:Stack", Sprintf("%s-%s", ctx.Project(), ctx.Stack()),
                               Input(), stack, nullptr, false, {}, caller)) {
    return err;
  }
  ctx.setStack(stack);

  Error body_err;
  try {
    body_err = body(ctx);
  } catch (const config::MissingConfigError& missing) {
    body_err = missing.error();
  } catch (const std::exception& e) {
    // Any other failure raised out of the body counts as its error too.
    body_err = NewError(e.what());
  }
  Error combined = body_err ? AppendErrors(Error(), {body_err}) : Error();

  if (Error err = ctx.RegisterResourceOutputs(stack, ctx.exports())) {
    combined = AppendErrors(combined, {err});
  }
  if (Error err = ctx.wait()) return err;
  return combined;
}

namespace {

[[noreturn]] void Fail() {
  std::cout.flush();
  std::exit(kRunFailedExitStatus);
}

}  // namespace

void Run(RunFunc body, std::vector<RunOption> options, std::source_location caller) {
  if (Error err = internal::StartUp()) {
    std::cerr << err.Message() << "\n";
    Fail();
  }
  RunInfo info = ReadRunInfo(env::Global());
  if (info.getPlugins) {
    printRequiredPlugins(std::cout);
    Fail();
  }
  for (const RunOption& option : options) option(info);
  if (ValidateRunInfo(info)) Fail();

  Result<std::unique_ptr<Context>> created = NewContext(CallContext::Background(), info);
  if (!created.ok()) Fail();
  std::unique_ptr<Context> ctx = std::move(created).value();

  Error err = RunWithContext(*ctx, body, caller);
  if (err) {
    (void)ctx->Log().Error(
        Sprintf("an unhandled error occurred: program failed: \n%v", err.Message()), {});
  }
  // Registered resources and their outputs refer to each other; nothing uses them any more.
  ctx->releaseResources();
  if (Error close = ctx->Close()) logging::V(3).Infof("closing the context: %v", close);
  // Every task the run started has ended before the context goes away.
  internal::TaskTracker::WaitIdle();
  ctx.reset();
  if (err) Fail();
}

}  // namespace kestro
