/*
 * Maps one deployment event to a JSON object and writes it as a single flushed line. EventToJson
 * adds the shared text members first and then those of the event's kind, and JsonSink::OnEvent
 * serialises the result. Nothing is remembered between events, so a line depends on its own event
 * alone.
 */
#include "engine/display/json_sink.h"

#include <string>

#include "engine/display/format.h"

namespace kestro::engine::display {
namespace {

std::string_view KindName(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::kStart:
      return "start";
    case Event::Kind::kStepStarted:
      return "stepStarted";
    case Event::Kind::kStepFinished:
      return "stepFinished";
    case Event::Kind::kStepFailed:
      return "stepFailed";
    case Event::Kind::kDiagnostic:
      return "diagnostic";
    case Event::Kind::kProgramOutput:
      return "programOutput";
    case Event::Kind::kOutputs:
      return "outputs";
    case Event::Kind::kSummary:
      return "summary";
  }
  return "unknown";
}

// kChanged leaves the switch and takes the final return, which also serves a value outside the
// enum.
std::string_view ChangeName(PropertyChange::Kind kind) {
  switch (kind) {
    case PropertyChange::Kind::kAdded:
      return "added";
    case PropertyChange::Kind::kRemoved:
      return "removed";
    case PropertyChange::Kind::kChanged:
      break;
  }
  return "changed";
}

}  // namespace

nlohmann::json EventToJson(const Event& event) {
  nlohmann::json j = {{"event", KindName(event.kind)}};
  // An empty string leaves its key out, so a reader has to take a missing member as empty.
  auto put = [&j](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  put("urn", event.urn);
  put("type", event.type);
  put("name", event.name);
  switch (event.kind) {
    case Event::Kind::kStepStarted:
    case Event::Kind::kStepFinished:
    case Event::Kind::kStepFailed: {
      j["op"] = OperationName(event.op);
      // Built apart from j so that a step with no changes has no "diff" member instead of an empty
      // list.
      nlohmann::json diff = nlohmann::json::array();
      for (const PropertyChange& change : event.diff) {
        diff.push_back({{"kind", ChangeName(change.kind)},
                        {"key", change.key},
                        {"old", change.old_value},
                        {"new", change.new_value},
                        {"replaces", change.replaces}});
      }
      if (!diff.empty()) j["diff"] = std::move(diff);
      if (event.kind == Event::Kind::kStepFinished) j["elapsedSeconds"] = event.elapsed_seconds;
      // Null outputs are left out here, while an empty object is still written.
      if (event.kind == Event::Kind::kStepFinished && !event.outputs.is_null()) {
        j["outputs"] = event.outputs;
      }
      break;
    }
    case Event::Kind::kDiagnostic:
      put("severity", event.severity);
      break;
    case Event::Kind::kProgramOutput:
      put("stream", event.stream);
      break;
    case Event::Kind::kOutputs:
      // Here the member is present in either case: null becomes {}.
      j["outputs"] = event.outputs.is_null() ? nlohmann::json::object() : event.outputs;
      break;
    case Event::Kind::kSummary: {
      const Summary& s = event.summary;
      j["summary"] = {{"created", s.created}, {"updated", s.updated},  {"replaced", s.replaced},
                      {"deleted", s.deleted}, {"same", s.same},        {"read", s.read},
                      {"seconds", s.seconds}, {"changed", s.changed()}};
      break;
    }
    case Event::Kind::kStart:
      break;
  }
  put("message", event.message);
  return j;
}

void JsonSink::OnEvent(const Event& event) {
  // Indent -1 keeps the object on one line, and JSON escapes line breaks within strings. The
  // replace handler substitutes invalid UTF-8, where the default one would throw.
  out_ << EventToJson(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  out_.flush();
}

}  // namespace kestro::engine::display
