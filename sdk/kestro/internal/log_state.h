// The engine log as a context uses it: bound to the engine client, the context's base call
// context and its work group.
#ifndef KESTRO_KESTRO_INTERNAL_LOG_STATE_H_
#define KESTRO_KESTRO_INTERNAL_LOG_STATE_H_

#include <memory>
#include <mutex>
#include <string_view>

#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "kestro/engine.pb.h"
#include "kestro/log.h"
#include "kestro/work_group.h"
#include "kestro_runtime_export.h"
#include "proto/engine_client.h"

namespace kestro {

// The log a context uses: bound to the engine client, the context's base call context and its
// work group (either may be absent).
//
// Severities map to `LogSeverity`: Debug → DEBUG (0), Info → INFO (1), Warn → WARNING (2),
// Error → ERROR (3). Without an engine client (none was configured, or the context has closed)
// a message fails with "no engine to log to".
//
// Thread rules: any thread or task may log at once; each call blocks its caller until the engine
// answers (on a worker of the executor it declares a BlockingRegion). `mu_` guards only the
// engine pointer and is never held during a call or together with another lock.
class KESTRO_RUNTIME_EXPORT logState final : public Log {
 public:
  logState(std::shared_ptr<kestrorpc::EngineClient> engine, CallContext ctx,
           std::shared_ptr<workGroup> join);

  kestro::Error Debug(std::string_view message, const LogArgs& args) override;
  kestro::Error Error(std::string_view message, const LogArgs& args) override;
  kestro::Error Info(std::string_view message, const LogArgs& args) override;
  kestro::Error Warn(std::string_view message, const LogArgs& args) override;

  // Drops the engine client (the context is closing): later messages fail as without one.
  // A message already on its way keeps the client alive until it has been answered.
  void detachEngine();

 private:
  kestro::Error log(kestrorpc::LogSeverity severity, std::string_view message, const LogArgs& args);

  std::mutex mu_;
  std::shared_ptr<kestrorpc::EngineClient> engine_;  // guarded by mu_
  const CallContext ctx_;
  const std::shared_ptr<workGroup> join_;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_INTERNAL_LOG_STATE_H_
