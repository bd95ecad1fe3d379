/*
 * Keeps a table of resources on the terminal and rewrites it in place as events arrive. OnEvent
 * updates the rows and then either redraws the table or prints lines above it, while a ticker
 * thread redraws running rows between events. Both threads work under mu_, which also keeps their
 * escape sequences from mixing. drawn_lines_ links one drawing to the next: it says how far the
 * cursor must climb, so whatever writes to the screen has to keep it exact. The summary event
 * writes the full table a last time and stops the ticker.
 */
#include "engine/display/live_sink.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "common/diag/colors/colorize.h"
#include "engine/display/format.h"

namespace kestro::engine::display {
namespace {

namespace colors = diag::colors;
using Clock = std::chrono::steady_clock;

// Log messages kept under one resource; older ones give way to newer ones.
constexpr size_t kMaxDetails = 8;

winsize TerminalSize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) ws = winsize{};
  // Each dimension falls back by itself, because a successful call can still report zero.
  if (ws.ws_col == 0) ws.ws_col = 80;
  if (ws.ws_row == 0) ws.ws_row = 24;
  return ws;
}

}  // namespace

LiveSink::LiveSink(std::ostream& out, SinkOptions options, int width, bool tick, int height)
    : out_(out),
      options_(std::move(options)),
      width_(width > 0 ? width : TerminalSize().ws_col),
      height_(height > 0 ? height : TerminalSize().ws_row) {
  // Started in the body, once the members that Tick reads have been initialised.
  if (tick) ticker_ = std::thread([this] { Tick(); });
}

LiveSink::~LiveSink() {
  {
    // Setting the flag under the lock means the ticker cannot check it, miss the change and then
    // sleep through the notification.
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
  }
  wake_.notify_all();
  // The lock is released by now; joining while holding it would deadlock, since Tick needs mu_ to
  // leave its wait. Without a ticker there is nothing to join.
  if (ticker_.joinable()) ticker_.join();
}

// The wait gives up mu_, so events can be handled between ticks. An early wake-up does no harm: it
// costs at most one extra redraw.
void LiveSink::Tick() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!finished_) {
    wake_.wait_for(lock, std::chrono::milliseconds(250));
    // Checked again because the summary may have come during the wait, and a redraw would then
    // disturb the final output.
    if (finished_) break;
    bool running = false;
    for (const Row& row : rows_) running = running || row.state == State::kRunning;
    if (running) Redraw();
  }
}

// Finds the row of the event's URN or appends one, so rows stand in order of first appearance.
// Rows are not removed, which keeps the stored indexes valid. The returned reference lasts only
// until another row is appended.
LiveSink::Row& LiveSink::RowOf(const Event& event) {
  auto [it, inserted] = row_of_urn_.emplace(event.urn, rows_.size());
  if (inserted) {
    Row row;
    row.label = ResourceLabel(event);
    row.op = event.op;
    row.started = Clock::now();
    rows_.push_back(std::move(row));
  }
  return rows_[it->second];
}

std::vector<std::string> LiveSink::TableLines(bool fit) const {
  const bool preview = options_.command == Command::kPreview;
  std::vector<std::string> lines;
  for (const Row& row : rows_) {
    std::string status;
    double seconds = row.elapsed;
    switch (row.state) {
      case State::kRunning:
        status = std::string(preview ? OperationName(row.op) : OperationProgressive(row.op)) +
                 (preview ? "" : "...");
        // A running row is timed against the clock at each drawing; the other states show the
        // stored time.
        seconds = std::chrono::duration<double>(Clock::now() - row.started).count();
        break;
      case State::kDone:
        status = preview ? std::string(OperationName(row.op)) : std::string(OperationPast(row.op));
        break;
      case State::kFailed:
        status = std::string(colors::SpecError) + "failed" + colors::Reset;
        break;
    }
    lines.push_back("  " + std::string(OperationColor(row.op)) +
                    std::string(OperationMark(row.op)) + " " + row.label + colors::Reset + "  " +
                    status + (preview ? "" : "  " + FormatSeconds(seconds)));
    for (const std::string& detail : row.details) lines.push_back(detail);
  }
  // The cursor cannot move above the screen's top, so a live table must fit on the screen: the
  // finished rows at its top give way to one line that counts them.
  const size_t room = height_ > 3 ? static_cast<size_t>(height_ - 2) : 1;
  // With a height of 6 the room is 4 lines; heights of 3 or less leave one.
  if (!fit || lines.size() <= room) return lines;
  size_t skip = 0, rows_folded = 0;
  for (const Row& row : rows_) {
    // The + 1 is the counting line. Nine finished one-line rows in a room of 4 fold six: 3 left
    // plus the count makes 4. Folding stops at the first running row, even if finished ones follow
    // it.
    if (lines.size() - skip + 1 <= room || row.state == State::kRunning) break;
    skip += 1 + row.details.size();
    ++rows_folded;
  }
  std::vector<std::string> folded;
  if (rows_folded > 0) folded.push_back("  ... " + std::to_string(rows_folded) + " more done");
  // If a running row near the top stopped the folding early, the table is cut at the bottom to
  // keep within the room.
  for (size_t line = skip; line < lines.size() && folded.size() < room; ++line) {
    folded.push_back(lines[line]);
  }
  return folded;
}

void LiveSink::Write(const std::string& text) {
  // A line break inside a line would scroll the table out from under the redraw.
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // One column stays free so that the terminal does not wrap. The escape after the text erases
  // what a longer earlier line left behind.
  out_ << colors::ColorizeWithMaxWidth(options_.color, line, width_ - 1) << "\x1b[K\n";
}

void LiveSink::Redraw() {
  // Skipped for an empty table, because terminals take a count of 0 as 1 and would climb over a
  // line that is not the table's.
  if (drawn_lines_ > 0) out_ << "\x1b[" << drawn_lines_ << "A\r";
  const std::vector<std::string> lines = TableLines(/*fit=*/true);
  for (const std::string& line : lines) Write(line);
  // Erases the rows left below when the new table is shorter than the last.
  out_ << "\x1b[J";
  drawn_lines_ = static_cast<int>(lines.size());
  out_.flush();
}

// Erases the table, writes the lines where it stood and draws it again beneath them. drawn_lines_
// must be zero before Redraw, or the cursor would climb back over the new lines.
void LiveSink::PrintAbove(const std::vector<std::string>& lines) {
  if (drawn_lines_ > 0) out_ << "\x1b[" << drawn_lines_ << "A\r\x1b[J";
  drawn_lines_ = 0;
  for (const std::string& line : lines) Write(line);
  Redraw();
}

void LiveSink::OnEvent(const Event& event) {
  std::lock_guard<std::mutex> lock(mu_);
  switch (event.kind) {
    case Event::Kind::kStart:
      PrintAbove({Headline(options_.command, options_.stack, options_.project, event.message)});
      return;
    case Event::Kind::kStepStarted: {
      // A URN that already has a row gets it back: it runs again with a fresh clock and keeps its
      // earlier details.
      Row& row = RowOf(event);
      row.op = event.op;
      row.state = State::kRunning;
      row.started = Clock::now();
      for (std::string& line : DiffLines(event.diff, "      ")) row.details.push_back(line);
      break;
    }
    case Event::Kind::kStepFinished: {
      Row& row = RowOf(event);
      row.state = State::kDone;
      row.elapsed = event.elapsed_seconds;
      break;
    }
    case Event::Kind::kStepFailed: {
      Row& row = RowOf(event);
      row.state = State::kFailed;
      row.details.push_back("      " + std::string(colors::SpecError) + event.message +
                            colors::Reset);
      break;
    }
    case Event::Kind::kDiagnostic: {
      const std::string_view color = event.severity == "error"     ? colors::SpecError
                                     : event.severity == "warning" ? colors::SpecWarning
                                                                   : colors::Reset;
      std::string line = std::string(color) + event.severity + colors::Reset + ": ";
      // A message for a resource without a row goes above the table and does not create one.
      if (event.urn.empty() || row_of_urn_.count(event.urn) == 0) {
        // The message may span lines (the program's unhandled error does): each is kept.
        std::vector<std::string> lines;
        size_t from = 0;
        std::string text = line + event.message;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // "a\nb" gives two indented lines; the last one has no line break after it and ends the
        // loop.
        while (from <= text.size()) {
          const size_t nl = text.find('\n', from);
          lines.push_back("  " + text.substr(from, nl == std::string::npos ? nl : nl - from));
          if (nl == std::string::npos) break;
          from = nl + 1;
        }
        PrintAbove(lines);
        return;
      }
      Row& row = RowOf(event);
      row.details.push_back("      " + line + event.message);
      // The oldest detail goes first, and diff lines count as details too.
      if (row.details.size() > kMaxDetails) row.details.erase(row.details.begin());
      break;
    }
    case Event::Kind::kProgramOutput:
      PrintAbove({"  | " + event.message});
      return;
    case Event::Kind::kOutputs:
      // Held back until the summary, so that the outputs come below the final table.
      outputs_ = event.outputs;
      return;
    case Event::Kind::kSummary: {
      // The whole table, written once more for good: nothing redraws over it any more.
      if (drawn_lines_ > 0) out_ << "\x1b[" << drawn_lines_ << "A\r\x1b[J";
      drawn_lines_ = 0;
      for (const std::string& line : TableLines(/*fit=*/false)) Write(line);
      std::vector<std::string> lines = {""};
      for (std::string& line : OutputLines(outputs_)) lines.push_back(line);
      // Without outputs the last line is already the blank one, so a second is not added.
      if (!lines.back().empty()) lines.push_back("");
      for (std::string& line : SummaryLines(event.summary, options_.command)) {
        lines.push_back(line);
      }
      if (!event.message.empty()) {
        lines.push_back(std::string(colors::SpecError) + "error: " + colors::Reset + event.message);
      }
      for (const std::string& line : lines) {
        // Long messages wrap here: nothing redraws over them any more.
        out_ << colors::Colorize(options_.color, line) << '\n';
      }
      out_.flush();
      finished_ = true;
      wake_.notify_all();
      return;
    }
  }
  Redraw();
}

}  // namespace kestro::engine::display
