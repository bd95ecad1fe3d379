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
#include "kestro/internal/context_state.h"
#include "kestro/internal/task.h"
#include "kestro/module_registry.h"
#include "kestro/registry.h"
#include "kestro/resource_state.h"

namespace kestro {

namespace logging = util::logging;

namespace internal {
namespace {

// The start-up work that reads the environment: cheap, and needed before the run driver reads it.
void StartUpSwitches() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)disableResourceReferences();
    (void)env::DeclareFlags();
    (void)util::ciutil::Detectors();
  });
}

// The start-up work that builds the runtime's tables: the value families' registrations and the
// workspace settings. Nothing before the body needs them (the stack's registration does not), so
// RunWithContext does this while the stack's registration is on its way. Its failures come from
// how the program was built, never from outside input.
Error StartUpTables() {
  static std::once_flag once;
  static Error* failure = nullptr;
  std::call_once(once, [] {
    (void)RegisteredOutputTypes();  // the value families register on first use of the registry
    if (Error err = workspace::Initialize()) failure = new Error(std::move(err));
  });
  return failure != nullptr ? *failure : Error();
}

}  // namespace

Error StartUp() {
  StartUpSwitches();
  if (Error err = StartUpTables()) return err;
  RunPackageStartUps();  // the generated packages linked into the program
  return Error();
}

}  // namespace internal

Error RunWithContext(Context& ctx, const RunFunc& body, std::source_location caller) {
  internal::StartUpSwitches();
  internal::ContextState& state = internal::stateOf(ctx);
  auto stack = std::make_shared<ResourceState>();
  if (Error err = state.declareRegistration("kestro:kestro:Stack",
                                            Sprintf("%s-%s", ctx.Project(), ctx.Stack()), Input(),
                                            stack, nullptr, false, {}, caller)) {
    return err;
  }
  state.setStack(stack);
  // The runtime's tables are built and the generated packages register while the stack's
  // registration is on its way: the stack does not need them, and the body's resources wait for
  // the stack anyway.
  if (Error err = internal::StartUpTables()) {
    (void)state.wait();
    return err;
  }
  RunPackageStartUps();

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

  if (Error err = ctx.RegisterResourceOutputs(stack, state.exports())) {
    combined = AppendErrors(combined, {err});
  }
  if (Error err = state.wait()) return err;
  return combined;
}

namespace {

// The line for a person who started the program by hand: the variables an engine always sets and
// that are missing, and how to run the program instead.
std::string startedByHandMessage(const RunInfo& info) {
  std::vector<std::string_view> missing;
  if (info.Project.empty()) missing.push_back("KESTRO_PROJECT");
  if (info.Stack.empty()) missing.push_back("KESTRO_STACK");
  if (info.Mocks == nullptr) {
    if (info.MonitorAddr.empty()) missing.push_back("KESTRO_MONITOR");
    if (info.EngineAddr.empty()) missing.push_back("KESTRO_ENGINE");
  }
  std::string names;
  for (std::string_view name : missing) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return Sprintf(
      "kestro: this program is a deployment program and must be run by its engine (missing %s); "
      "run it with `kestro up`",
      names);
}

[[noreturn]] void Fail() {
  std::cout.flush();
  std::exit(kRunFailedExitStatus);
}

}  // namespace

void Run(RunFunc body, std::vector<RunOption> options, std::source_location caller) {
  internal::StartUpSwitches();
  RunInfo info = ReadRunInfo(env::Global());
  if (info.getPlugins) {
    printRequiredPlugins(std::cout);
    Fail();
  }
  for (const RunOption& option : options) option(info);
  if (ValidateRunInfo(info)) {
    // An engine always sets these variables: only a person who started the program by hand sees
    // this line.
    std::cerr << startedByHandMessage(info) << "\n";
    Fail();
  }

  Result<std::unique_ptr<Context>> created = NewContext(CallContext::Background(), info);
  if (!created.ok()) Fail();
  std::unique_ptr<Context> ctx = std::move(created).value();

  Error err = RunWithContext(*ctx, body, caller);
  if (err) {
    if (Error logged = ctx->Log().Error(
            Sprintf("an unhandled error occurred: program failed: \n%v", err.Message()), {})) {
      // The exit status still reports the failure.
      logging::V(3).Infof("logging the program's failure: %v", logged);
    }
  }
  if (Error close = ctx->Close()) logging::V(3).Infof("closing the context: %v", close);
  // Destroying the context breaks the cycles between registered resources and their outputs;
  // then every task the run started (appliers included) ends before the process does.
  ctx.reset();
  internal::TaskTracker::WaitIdle();
  if (err) Fail();
}

}  // namespace kestro
