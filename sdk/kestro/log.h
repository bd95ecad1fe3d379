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
//   if (kestro::Error err = ctx.Log().Info("bucket declared", {.Resource = bucket})) return err;
#ifndef KESTRO_KESTRO_LOG_H_
#define KESTRO_KESTRO_LOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/util/errors.h"
#include "kestro_runtime_export.h"

namespace kestro {

class Resource;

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

  // Sends `message` at debug level.
  virtual kestro::Error Debug(std::string_view message, const LogArgs& args) = 0;
  // Sends `message` at error level.
  virtual kestro::Error Error(std::string_view message, const LogArgs& args) = 0;
  // Sends `message` at info level.
  virtual kestro::Error Info(std::string_view message, const LogArgs& args) = 0;
  // Sends `message` at warning level.
  virtual kestro::Error Warn(std::string_view message, const LogArgs& args) = 0;
};

// `text` with every run of bytes that is not valid UTF-8 replaced by one U+FFFD (EF BF BD); valid
// text, including a U+FFFD of its own, is unchanged.
KESTRO_RUNTIME_EXPORT std::string toValidUTF8(std::string_view text);

}  // namespace kestro

#endif  // KESTRO_KESTRO_LOG_H_
