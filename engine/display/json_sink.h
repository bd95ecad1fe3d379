// The machine view (`--json`): one JSON object per event, one per line, and nothing else.
//
// Each object has "event" (the kind: "start", "stepStarted", "stepFinished", "stepFailed",
// "diagnostic", "programOutput", "outputs", "summary") and the members that kind sets: "urn",
// "type", "name", "op", "diff" (a list of {"kind": "added"|"removed"|"changed", "key", "old",
// "new", "replaces"}), "severity", "stream", "message", "elapsedSeconds", "outputs" and "summary"
// ({"created", "updated", "replaced", "deleted", "same", "read", "seconds", "changed"}).
#ifndef KESTRO_ENGINE_DISPLAY_JSON_SINK_H_
#define KESTRO_ENGINE_DISPLAY_JSON_SINK_H_

#include <nlohmann/json.hpp>
#include <ostream>

#include "engine/deploy/deployment.h"
#include "kestro_display_export.h"

namespace kestro::engine::display {

// The JSON object of one event.
[[nodiscard]] KESTRO_DISPLAY_EXPORT nlohmann::json EventToJson(const Event& event);

class KESTRO_DISPLAY_EXPORT JsonSink final : public EventSink {
 public:
  explicit JsonSink(std::ostream& out) : out_(out) {}
  void OnEvent(const Event& event) override;

 private:
  std::ostream& out_;
};

}  // namespace kestro::engine::display

#endif  // KESTRO_ENGINE_DISPLAY_JSON_SINK_H_
