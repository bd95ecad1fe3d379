/*
 * Turns deployment events, property changes and totals into coloured text for display. Small
 * lookup functions map an operation to its mark, colour and wording, and the line builders combine
 * these colours with values rendered by FormatValue. FormatValue first swaps placeholders for
 * unknown values with readable text, at any depth. The functions keep no state and return finished
 * strings or lines, leaving the printing to the caller.
 */
#include "engine/display/format.h"

#include <array>
#include <cstdio>

#include "common/diag/colors/colors.h"

namespace kestro::engine::display {
namespace {

namespace colors = diag::colors;

// The array size must match the number of entries: with too few, the remaining views are empty,
// and IsUnknown would take an empty string for an unknown value.
constexpr std::array<std::string_view, 7> kUnknownSentinels = {
    "1c4a061d-8072-4f0a-a4cb-0ff528b18fe7", "3eeb2bf0-c639-47a8-9e75-3b44932eb421",
    "04da6b54-80e4-46f7-96ec-b56ff0331ba9", "6a19a0b0-7e62-4c92-b797-7f8e31da9cc2",
    "030794c1-ac77-496b-92df-f27374a8bd58", "e48ece36-62e2-4504-bad9-02848725956a",
    "dd056dcd-154b-4c76-9bd3-c8f88648b5ff",
};

// A copy of `value` with every unknown sentinel replaced by kUnknownText. Depth is bounded by
// what the state reader accepted.
nlohmann::json WithUnknownsShown(const nlohmann::json& value) {
  if (IsUnknown(value)) return std::string(kUnknownText);
  if (value.is_array() || value.is_object()) {
    nlohmann::json copy = value;
    // Iterating over a JSON object visits its values, so keys are left as they are even if one
    // equals a sentinel.
    for (auto& item : copy) item = WithUnknownsShown(item);
    return copy;
  }
  return value;
}

}  // namespace

// Only a string that equals a sentinel as a whole counts; one that merely contains a sentinel is
// shown unchanged.
bool IsUnknown(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  for (std::string_view sentinel : kUnknownSentinels) {
    if (text == sentinel) return true;
  }
  return false;
}

std::string_view OperationMark(Operation op) {
  switch (op) {
    case Operation::kCreate:
      return "+";
    case Operation::kUpdate:
      return "~";
    case Operation::kReplace:
      return "+-";
    case Operation::kDelete:
      return "-";
    case Operation::kRead:
      return ">";
    case Operation::kRefresh:
      return "~";
    // Leaves the switch for the shared fallback below. With no default case, compilers can warn
    // when a new operation is not handled.
    case Operation::kSame:
      break;
  }
  return " ";
}

std::string_view OperationColor(Operation op) {
  switch (op) {
    case Operation::kCreate:
      return colors::SpecCreate;
    case Operation::kUpdate:
      return colors::SpecUpdate;
    case Operation::kReplace:
      return colors::SpecReplace;
    case Operation::kDelete:
      return colors::SpecDelete;
    case Operation::kRead:
      return colors::SpecRead;
    // A refresh borrows the colour of an update, just as it shares its mark.
    case Operation::kRefresh:
      return colors::SpecUpdate;
    case Operation::kSame:
      break;
  }
  return colors::Reset;
}

std::string_view OperationProgressive(Operation op) {
  switch (op) {
    case Operation::kCreate:
      return "creating";
    case Operation::kUpdate:
      return "updating";
    case Operation::kReplace:
      return "replacing";
    case Operation::kDelete:
      return "deleting";
    case Operation::kRead:
      return "reading";
    case Operation::kRefresh:
      return "refreshing";
    case Operation::kSame:
      break;
  }
  return "checking";
}

std::string_view OperationPast(Operation op) {
  switch (op) {
    case Operation::kCreate:
      return "created";
    case Operation::kUpdate:
      return "updated";
    case Operation::kReplace:
      return "replaced";
    case Operation::kDelete:
      return "deleted";
    case Operation::kRead:
      return "read";
    case Operation::kRefresh:
      return "refreshed";
    case Operation::kSame:
      break;
  }
  return "unchanged";
}

// A string on its own is shown bare, while strings inside arrays and objects keep their JSON
// quotes: "a" gives a, but ["a"] gives ["a"].
std::string FormatValue(const nlohmann::json& value) {
  nlohmann::json shown = WithUnknownsShown(value);
  if (shown.is_string()) return shown.get<std::string>();
  // Writes everything on one line. The replace handler substitutes invalid UTF-8, where the
  // default handler would throw.
  return shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One line per change, with the indent ahead of the colour. A key size going from 1 to 2 reads "~
// size: 1 => 2", followed by the replacement note if that change forces one.
std::vector<std::string> DiffLines(const std::vector<PropertyChange>& diff,
                                   std::string_view indent) {
  std::vector<std::string> lines;
  for (const PropertyChange& change : diff) {
    std::string line(indent);
    switch (change.kind) {
      case PropertyChange::Kind::kAdded:
        line += std::string(colors::SpecCreate) + "+ " + change.key + ": " +
                FormatValue(change.new_value);
        break;
      case PropertyChange::Kind::kRemoved:
        line += std::string(colors::SpecDelete) + "- " + change.key + ": " +
                FormatValue(change.old_value);
        break;
      case PropertyChange::Kind::kChanged:
        line += std::string(colors::SpecUpdate) + "~ " + change.key + ": " +
                FormatValue(change.old_value) + " => " + FormatValue(change.new_value);
        break;
    }
    if (change.replaces) line += " (forces replacement)";
    lines.push_back(line + colors::Reset);
  }
  return lines;
}

std::vector<std::string> OutputLines(const nlohmann::json& outputs) {
  std::vector<std::string> lines;
  // Without outputs even the heading is left out, so callers can append the result as it is.
  if (!outputs.is_object() || outputs.empty()) return lines;
  lines.push_back(std::string(colors::SpecHeadline) + "Outputs:" + colors::Reset);
  for (const auto& [name, value] : outputs.items()) {
    lines.push_back("    " + name + ": " + FormatValue(value));
  }
  return lines;
}

std::vector<std::string> SummaryLines(const Summary& summary, Command command) {
  const bool preview = command == Command::kPreview;
  struct Count {
    int n;
    std::string_view past, future;
    std::string_view color;
  } counts[] = {
      {summary.created, "created", "to create", colors::SpecCreate},
      {summary.updated, "updated", "to update", colors::SpecUpdate},
      {summary.replaced, "replaced", "to replace", colors::SpecReplace},
      {summary.deleted, "deleted", "to delete", colors::SpecDelete},
      {summary.read, "read", "to read", colors::SpecRead},
      {summary.same, "unchanged", "unchanged", colors::Reset},
  };
  std::string text;
  for (const Count& c : counts) {
    if (c.n == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(c.color) + std::to_string(c.n) + " " +
            std::string(preview ? c.future : c.past) + colors::Reset;
  }
  std::vector<std::string> lines;
  lines.push_back(std::string(colors::SpecHeadline) + "Resources:" + colors::Reset);
  // A refresh lists its counts even when nothing changed. For other commands, three unchanged
  // resources give "no changes: 3 unchanged", and a preview says "no changes to make: 3
  // unchanged".
  if (!summary.changed() && command != Command::kRefresh) {
    lines.push_back(std::string("    no changes") + (preview ? " to make" : "") +
                    (text.empty() ? "" : ": " + text));
  } else {
    lines.push_back("    " + (text.empty() ? std::string("none") : text));
  }
  lines.push_back("");
  lines.push_back("Duration: " + FormatSeconds(summary.seconds));
  return lines;
}

// The fallback is used only when no stack is named. A preview of stack dev in project proj reads
// "Previewing stack dev of project proj"; without a project, the last part is dropped.
std::string Headline(Command command, const std::string& stack, const std::string& project,
                     const std::string& fallback) {
  std::string text = fallback;
  if (!stack.empty()) {
    const char* verb = command == Command::kPreview   ? "Previewing"
                       : command == Command::kDestroy ? "Destroying"
                       : command == Command::kRefresh ? "Refreshing"
                                                      : "Updating";
    text =
        std::string(verb) + " stack " + stack + (project.empty() ? "" : " of project " + project);
  }
  return std::string(colors::SpecHeadline) + text + colors::Reset;
}

std::string ResourceLabel(const Event& event) {
  // The URN stands in only when both type and name are missing.
  if (event.type.empty() && event.name.empty()) return event.urn;
  return event.type + " " + event.name;
}

std::string FormatSeconds(double seconds) {
  // A negative duration is shown as 0.0s. Others are rounded to one decimal, so 1.26 gives "1.3s",
  // and snprintf cuts off anything too long for the buffer.
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.1fs", seconds);
  return text;
}

}  // namespace kestro::engine::display
