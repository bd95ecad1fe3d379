// The engine log: messages for the person running the deployment, shown by the engine in its own
// output and attached to a resource when one is named.
//
// The context's log (`Context::Log()`) sends each message as one `Log` call to the engine
// service and blocks the calling task until the engine answers. Messages are not counted calls:
// they still go out after the final wait, which is how the run driver reports a failed program.
// While a message is on its way it is counted in the context's work group, so the final wait
// does not end before it has been answered.
//
// Example:
//   if (kestro::Error err = ctx.Log().Warn("parent ignored", {})) {
//     logging::V(3).Infof("writing a warning failed: %v", err);
//   }
//   ctx.Log().Info("bucket declared", {.Resource = bucket, .StreamID = 7});
#ifndef KESTRO_KESTRO_LOG_H_
#define KESTRO_KESTRO_LOG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/resource/urn.h"
#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro/engine.pb.h"
#include "kestro/output_state.h"
#include "kestro/work_group.h"
#include "proto/engine_client.h"

namespace kestro {

// What a message is about. The defaults (`{}`) mean no resource, stream 0, not ephemeral.
struct LogArgs {
  // The resource the message is about; its URN is awaited before the message is sent.
  std::shared_ptr<kestro::Resource> Resource{};
  // The stream the message belongs to; 0 for none.
  int32_t StreamID = 0;
  // The message is shown only while it is current.
  bool Ephemeral = false;
};

// The engine log, one operation per severity. Each sends one message and returns the call's
// error, or success. The text is sent as it is (only invalid UTF-8 is repaired): no prefix, no
// severity tag, no newline added.
class Log {
 public:
  virtual ~Log() = default;

  virtual kestro::Error Debug(std::string_view message, const LogArgs& args) = 0;
  virtual kestro::Error Error(std::string_view message, const LogArgs& args) = 0;
  virtual kestro::Error Info(std::string_view message, const LogArgs& args) = 0;
  virtual kestro::Error Warn(std::string_view message, const LogArgs& args) = 0;
};

// `text` with every run of bytes that is not valid UTF-8 replaced by one U+FFFD (EF BF BD); valid
// text, including a U+FFFD of its own, is unchanged.
std::string toValidUTF8(std::string_view text);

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
class logState final : public Log {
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

#endif  // KESTRO_KESTRO_LOG_H_
