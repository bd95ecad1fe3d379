// The plain view: one line (or a few) per event, written as the events arrive. For output that
// is not a terminal, for NO_COLOR, and for logs.
//
// Example:
//   PlainSink sink(std::cout, {.command = Command::kUp, .color = diag::colors::Never});
//   RunDeployment(options, sink);
#ifndef KESTRO_ENGINE_DISPLAY_PLAIN_SINK_H_
#define KESTRO_ENGINE_DISPLAY_PLAIN_SINK_H_

#include <ostream>
#include <string>

#include "common/diag/colors/colors.h"
#include "engine/deploy/deployment.h"
#include "kestro_display_export.h"

namespace kestro::engine::display {

struct SinkOptions {
  Command command = Command::kUp;
  diag::colors::Colorization color = diag::colors::Never;  // Always or Never
  // The stack and project the headline names; when empty it is the start event's message.
  std::string stack{};
  std::string project{};
};

class KESTRO_DISPLAY_EXPORT PlainSink final : public EventSink {
 public:
  PlainSink(std::ostream& out, SinkOptions options) : out_(out), options_(std::move(options)) {}
  void OnEvent(const Event& event) override;

 private:
  void Line(const std::string& text);
  std::ostream& out_;
  SinkOptions options_;
};

}  // namespace kestro::engine::display

#endif  // KESTRO_ENGINE_DISPLAY_PLAIN_SINK_H_
