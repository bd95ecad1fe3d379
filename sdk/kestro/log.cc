/*
 * Sends log messages to the engine, each call blocking until the engine has answered. A message
 * holds a place in the work group from start to finish, takes its own reference to the engine
 * client, resolves the URN of the resource it concerns, and is then sent as valid UTF-8. Once the
 * engine is detached, further messages fail with an error.
 */
#include "kestro/log.h"

#include <utility>

#include "common/util/utf8.h"
#include "kestro/internal/executor.h"
#include "kestro/internal/log_state.h"
#include "kestro/resource.h"

namespace kestro {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Holds one place in a work group for the lifetime of the object.
class Counted {
 public:
  explicit Counted(workGroup* group) : group_(group) {
    if (group_ != nullptr) group_->Add(1);
  }
  ~Counted() {
    if (group_ != nullptr) group_->Done();
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  workGroup* group_;
};

}  // namespace

// A run of adjacent invalid bytes becomes a single replacement character: "a", two bad bytes and
// "b" give "a", one replacement and "b". Valid text is copied unchanged.
std::string toValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_invalid_run = false;
  while (!text.empty()) {
    const utf8::Rune rune = utf8::Decode(text);
    if (rune.valid) {
      out.append(text.substr(0, rune.length));
      in_invalid_run = false;
    } else if (!in_invalid_run) {
      out.append(kReplacementCharacter);
      in_invalid_run = true;
    }
    text.remove_prefix(rune.length);
  }
  return out;
}

logState::logState(std::shared_ptr<kestrorpc::EngineClient> engine, CallContext ctx,
                   std::shared_ptr<workGroup> join)
    : engine_(std::move(engine)), ctx_(std::move(ctx)), join_(std::move(join)) {}

kestro::Error logState::Debug(std::string_view message, const LogArgs& args) {
  return log(kestrorpc::DEBUG, message, args);
}
kestro::Error logState::Info(std::string_view message, const LogArgs& args) {
  return log(kestrorpc::INFO, message, args);
}
kestro::Error logState::Warn(std::string_view message, const LogArgs& args) {
  return log(kestrorpc::WARNING, message, args);
}
// Inside this class `Error` names this method, which is why the return types are written as
// kestro::Error.
kestro::Error logState::Error(std::string_view message, const LogArgs& args) {
  return log(kestrorpc::ERROR, message, args);
}

void logState::detachEngine() {
  std::shared_ptr<kestrorpc::EngineClient> dropped;
  {
    std::lock_guard lock(mu_);
    dropped = std::move(engine_);
  }
  // `dropped` goes here, outside the lock: destroying a gRPC client waits for its calls.
}

kestro::Error logState::log(kestrorpc::LogSeverity severity, std::string_view message,
                            const LogArgs& args) {
  // Keeps the final wait from ending while this message is on its way, on every path.
  Counted counted(join_.get());
  // Declared after `counted`, so this reference is dropped before the place in the group is given
  // up.
  std::shared_ptr<kestrorpc::EngineClient> engine;
  {
    std::lock_guard lock(mu_);
    // The copy keeps the client alive if detachEngine runs meanwhile, and the lock need not be
    // held during the call.
    engine = engine_;
  }
  if (engine == nullptr) return NewError("no engine to log to");

  // Both the URN and the call block this thread for real.
  internal::BlockingRegion blocking;
  kestrorpc::LogRequest request;
  if (args.Resource != nullptr) {
    Awaited urn = awaitWithContext(ctx_, args.Resource->URN());
    if (urn.err) return urn.err;
    // An unknown URN does not stop the message; it goes out without one. A failed URN has already
    // returned its error.
    if (urn.known && !urn.value.empty()) {
      request.set_urn(std::string(urn.value.type()->ops().get_string(urn.value.data())));
    }
  }
  request.set_severity(severity);
  // Protobuf string fields must hold valid UTF-8, and callers may pass arbitrary bytes.
  request.set_message(toValidUTF8(message));
  request.set_streamid(args.StreamID);
  request.set_ephemeral(args.Ephemeral);
  Result<google::protobuf::Empty> answer = engine->Log(ctx_, std::move(request));
  return answer.error();
}

}  // namespace kestro
