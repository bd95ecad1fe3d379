// The live terminal view: one line per resource with its operation, status and elapsed time,
// redrawn in place as steps start and finish (and every quarter second while one runs), with the
// program's log messages under their resource. Lines are clamped to the terminal's width so that
// none wraps and the redraw always knows how many lines it owns. Messages that concern no
// resource, and the program's own output, scroll above the table. When the deployment ends the
// table stays as it was last drawn, followed by the outputs and the summary.
//
// Example:
//   LiveSink sink(std::cout, {.command = Command::kUp, .color = diag::colors::Always});
#ifndef KESTRO_ENGINE_DISPLAY_LIVE_SINK_H_
#define KESTRO_ENGINE_DISPLAY_LIVE_SINK_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/deploy/deployment.h"
#include "engine/display/plain_sink.h"
#include "kestro_display_export.h"

namespace kestro::engine::display {

class KESTRO_DISPLAY_EXPORT LiveSink final : public EventSink {
 public:
  // `width` and `height` are the terminal's size; 0 asks the terminal of standard output (80 by
  // 24 when it cannot say). A table taller than the terminal folds the finished steps at its top
  // into one line while it is live, and is written in full at the end. `tick` redraws running
  // steps' elapsed times; tests turn it off.
  LiveSink(std::ostream& out, SinkOptions options, int width = 0, bool tick = true, int height = 0);
  ~LiveSink() override;
  LiveSink(const LiveSink&) = delete;
  LiveSink& operator=(const LiveSink&) = delete;

  void OnEvent(const Event& event) override;

 private:
  enum class State { kRunning, kDone, kFailed };
  struct Row {
    std::string label;
    Operation op = Operation::kSame;
    State state = State::kRunning;
    std::chrono::steady_clock::time_point started;
    double elapsed = 0;
    std::vector<std::string> details;  // diff lines, then log messages and the failure
  };

  // Each requires mu_.
  Row& RowOf(const Event& event);
  // The table; with `fit`, folded to fit the terminal's height.
  std::vector<std::string> TableLines(bool fit) const;
  void Redraw();
  void PrintAbove(const std::vector<std::string>& lines);
  void Write(const std::string& text);

  void Tick();

  std::ostream& out_;
  const SinkOptions options_;
  const int width_;
  const int height_;

  std::mutex mu_;  // guards everything below and the writes to out_
  std::condition_variable wake_;
  std::vector<Row> rows_;
  std::map<std::string, size_t> row_of_urn_;
  int drawn_lines_ = 0;  // lines of the table on the screen, below the cursor's line start
  bool finished_ = false;
  nlohmann::json outputs_;
  std::thread ticker_;
};

}  // namespace kestro::engine::display

#endif  // KESTRO_ENGINE_DISPLAY_LIVE_SINK_H_
