// The texts every display shares: operation names and marks, values, property diffs and the
// summary. Texts carry colour directives (common/diag/colors); a sink renders or strips them.
#ifndef KESTRO_ENGINE_DISPLAY_FORMAT_H_
#define KESTRO_ENGINE_DISPLAY_FORMAT_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/deploy/deployment.h"
#include "kestro_display_export.h"

namespace kestro::engine::display {

// The text of an unknown value (one that a preview cannot know yet).
inline constexpr std::string_view kUnknownText = "[unknown]";

// Whether `value` is one of the protocol's unknown sentinels.
[[nodiscard]] KESTRO_DISPLAY_EXPORT bool IsUnknown(const nlohmann::json& value);

// The mark of an operation ("+" create, "~" update, "+-" replace, "-" delete, " " same, ">" read,
// "~" refresh) and its colour directive.
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::string_view OperationMark(Operation op);
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::string_view OperationColor(Operation op);

// How an operation in progress and a finished one read: "creating" / "created", ...
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::string_view OperationProgressive(Operation op);
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::string_view OperationPast(Operation op);

// A value for a person: strings as they are, unknown sentinels (at any depth) as "[unknown]",
// everything else as compact JSON. Secrets arrive masked already and stay so.
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::string FormatValue(const nlohmann::json& value);

// One line per changed property, indented by `indent`: "+ key: value", "- key: value",
// "~ key: old => new", with " (forces replacement)" where it does. Coloured.
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::vector<std::string> DiffLines(
    const std::vector<PropertyChange>& diff, std::string_view indent);

// "Outputs:" and one "    name: value" line per output, or nothing for no outputs.
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::vector<std::string> OutputLines(
    const nlohmann::json& outputs);

// The summary: counts by operation ("1 created, 2 unchanged", or "1 to create, ..." for a
// preview), "no changes" when nothing changed, and the duration. Coloured.
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::vector<std::string> SummaryLines(const Summary& summary,
                                                                          Command command);

// The first line of a run: "Updating stack dev of project bucket" (or "Previewing",
// "Destroying", "Refreshing"); `fallback` when the stack is not known.
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::string Headline(Command command, const std::string& stack,
                                                         const std::string& project,
                                                         const std::string& fallback);

// "aws:s3/bucket:Bucket my-bucket" for a step's event (the URN when type and name are empty).
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::string ResourceLabel(const Event& event);

// Seconds with one decimal: "0.4s", "12.0s".
[[nodiscard]] KESTRO_DISPLAY_EXPORT std::string FormatSeconds(double seconds);

}  // namespace kestro::engine::display

#endif  // KESTRO_ENGINE_DISPLAY_FORMAT_H_
