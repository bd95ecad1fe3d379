/*
 * Prints events as indented text lines in the order they come, without going back over earlier
 * output. OnEvent picks the wording by event kind and command, and Line renders or strips the
 * colour directives. A preview reports a step when it starts, other commands chiefly when it
 * finishes. The stream is flushed after each event, so a log can be followed live.
 */
#include "engine/display/plain_sink.h"

#include "common/diag/colors/colorize.h"
#include "engine/display/format.h"

namespace kestro::engine::display {
namespace {
namespace colors = diag::colors;
}  // namespace

void PlainSink::Line(const std::string& text) {
  out_ << colors::Colorize(options_.color, text) << '\n';
}

void PlainSink::OnEvent(const Event& event) {
  const std::string mark =
      std::string(OperationColor(event.op)) + std::string(OperationMark(event.op)) + colors::Reset;
  switch (event.kind) {
    case Event::Kind::kStart:
      Line(Headline(options_.command, options_.stack, options_.project, event.message));
      break;
    case Event::Kind::kStepStarted:
      // A preview names the planned operation here and prints nothing when the step finishes.
      if (options_.command == Command::kPreview) {
        Line("  " + mark + " " + ResourceLabel(event) + "  " +
             std::string(OperationName(event.op)));
      } else if (event.op != Operation::kSame) {
        // Unchanged resources are skipped at the start, so outside a preview they take one line,
        // at the finish.
        Line("  " + mark + " " + ResourceLabel(event) + "  " +
             std::string(OperationProgressive(event.op)));
      }
      for (const std::string& line : DiffLines(event.diff, "      ")) Line(line);
      break;
    case Event::Kind::kStepFinished:
      if (options_.command != Command::kPreview) {
        Line("  " + mark + " " + ResourceLabel(event) + "  " +
             std::string(OperationPast(event.op)) + " (" + FormatSeconds(event.elapsed_seconds) +
             ")");
      }
      break;
    case Event::Kind::kStepFailed:
      Line("  " + std::string(colors::SpecError) + "! " + ResourceLabel(event) +
           "  failed: " + event.message + colors::Reset);
      break;
    case Event::Kind::kDiagnostic: {
      // Messages that belong to no resource get no label.
      const std::string where = event.urn.empty() ? "" : ResourceLabel(event) + ": ";
      const std::string_view color = event.severity == "error"     ? colors::SpecError
                                     : event.severity == "warning" ? colors::SpecWarning
                                                                   : colors::Reset;
      // Lines after the first of a message keep to its indentation.
      std::string message = event.message;
      // Trailing breaks would otherwise turn into lines of bare indentation.
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
      }
      // The replacement is 7 characters long, a break and six spaces, and the search resumes after
      // it; starting at the same place would find the same break forever. In "a\nb" the break is
      // at 1 and the search goes on at 8, where "b" now stands.
      for (size_t at = message.find('\n'); at != std::string::npos;
           at = message.find('\n', at + 7)) {
        message.replace(at, 1, "\n      ");
      }
      Line("    " + std::string(color) + event.severity + colors::Reset + ": " + where + message);
      break;
    }
    case Event::Kind::kProgramOutput:
      Line("    | " + event.message);
      break;
    case Event::Kind::kOutputs:
      for (const std::string& line : OutputLines(event.outputs)) Line(line);
      break;
    case Event::Kind::kSummary:
      Line("");
      for (const std::string& line : SummaryLines(event.summary, options_.command)) Line(line);
      // A message on the summary is the error of the whole run, printed after the counts.
      if (!event.message.empty()) {
        Line(std::string(colors::SpecError) + "error: " + colors::Reset + event.message);
      }
      break;
  }
  out_.flush();
}

}  // namespace kestro::engine::display
