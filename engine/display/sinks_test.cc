/*
 * Feeds hand-made events to the three sinks and checks the text they write to a string stream.
 * UpdateRun supplies one short deployment that the plain, JSON and live tests share, so their
 * expectations depend on its order and values. The live tests fix the terminal size, or at least
 * its width, and all but one turn the ticker off to make the output repeatable. The formatting
 * helpers are also tested directly.
 */
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/diag/colors/colorize.h"
#include "common/diag/colors/colors.h"
#include "engine/display/format.h"
#include "engine/display/json_sink.h"
#include "engine/display/live_sink.h"
#include "engine/display/plain_sink.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kestro::engine::display {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kUnknown[] = "04da6b54-80e4-46f7-96ec-b56ff0331ba9";
// Ends in the type and name that Step sets, so URN and label describe the same bucket.
constexpr char kBucketUrn[] = "urn:kestro:dev::bucket::aws:s3/bucket:Bucket::b";

Event Make(Event::Kind kind, std::string message = "") {
  Event e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

Event Step(Event::Kind kind, Operation op, std::vector<PropertyChange> diff = {}) {
  Event e = Make(kind);
  e.urn = kBucketUrn;
  e.type = "aws:s3/bucket:Bucket";
  e.name = "b";
  e.op = op;
  e.diff = std::move(diff);
  // 0.25 is exact in binary, so the JSON test can compare it for equality. The text views show it
  // as "0.2s".
  e.elapsed_seconds = 0.25;
  return e;
}

PropertyChange Change(PropertyChange::Kind kind, std::string key, nlohmann::json old_value,
                      nlohmann::json new_value, bool replaces = false) {
  PropertyChange c;
  c.kind = kind;
  c.key = std::move(key);
  c.old_value = std::move(old_value);
  c.new_value = std::move(new_value);
  c.replaces = replaces;
  return c;
}

// Replaced and read keep their defaults, so tests built on this cover the other four counts.
Summary Counts(int created, int updated, int deleted, int same, double seconds = 0) {
  Summary s;
  s.created = created;
  s.updated = updated;
  s.deleted = deleted;
  s.same = same;
  s.seconds = seconds;
  return s;
}

// An update of a bucket whose tag changes and whose secret input is masked, a log message under
// it, the outputs with an unknown and a masked value, and the summary.
std::vector<Event> UpdateRun(Event::Kind finish = Event::Kind::kStepFinished) {
  using K = PropertyChange::Kind;
  // The JSON test addresses these six events by index: start, step started, diagnostic, step
  // finished or failed, outputs, summary. Adding or moving one shifts its expectations.
  std::vector<Event> events;
  events.push_back(Make(Event::Kind::kStart, "Updating stack dev"));
  // The three changes cover each kind of diff line, and only the removal forces a replacement.
  events.push_back(Step(Event::Kind::kStepStarted, Operation::kUpdate,
                        {Change(K::kChanged, "tags", {{"env", "a"}}, {{"env", "b"}}),
                         Change(K::kAdded, "token", nullptr, "[secret]"),
                         Change(K::kRemoved, "acl", "private", nullptr, /*replaces=*/true)}));
  Event log = Step(Event::Kind::kDiagnostic, Operation::kUpdate);
  log.severity = "info";
  log.message = "tagging the bucket";
  events.push_back(log);
  Event done = Step(finish, Operation::kUpdate);
  // Only a failed step has a message, the reason that the sinks print.
  if (finish == Event::Kind::kStepFailed) done.message = "bucket name taken";
  events.push_back(done);
  Event outputs = Make(Event::Kind::kOutputs);
  outputs.outputs = {{"bucketID", kUnknown}, {"password", "[secret]"}};
  events.push_back(outputs);
  Event summary = Make(Event::Kind::kSummary);
  summary.summary = Counts(0, 1, 0, 2, 1.5);
  events.push_back(summary);
  return events;
}

// The returned string is empty; tests read the output from the stream they gave the sink.
std::string Play(EventSink& sink, const std::vector<Event>& events) {
  for (const Event& e : events) sink.OnEvent(e);
  return "";
}

TEST(PlainSinkTest, ShowsStepsDiffsLogsOutputsAndSummary) {
  std::ostringstream out;
  // No stack is set, so the headline falls back to the start event's message, which the first
  // expectation looks for.
  PlainSink sink(out, {.command = Command::kUp, .color = diag::colors::Never});
  Play(sink, UpdateRun());
  const std::string text = out.str();
  EXPECT_THAT(text, HasSubstr("Updating stack dev\n"));
  EXPECT_THAT(text, HasSubstr("  ~ aws:s3/bucket:Bucket b  updating\n"));
  EXPECT_THAT(text, HasSubstr("~ tags: {\"env\":\"a\"} => {\"env\":\"b\"}\n"));
  EXPECT_THAT(text, HasSubstr("+ token: [secret]\n"));
  EXPECT_THAT(text, HasSubstr("- acl: private (forces replacement)\n"));
  EXPECT_THAT(text, HasSubstr("info: aws:s3/bucket:Bucket b: tagging the bucket\n"));
  EXPECT_THAT(text, HasSubstr("  ~ aws:s3/bucket:Bucket b  updated (0.2s)\n"));
  EXPECT_THAT(text, HasSubstr("    bucketID: [unknown]\n    password: [secret]\n"));
  EXPECT_THAT(text, HasSubstr("    1 updated, 2 unchanged\n"));
  EXPECT_THAT(text, HasSubstr("Duration: 1.5s\n"));
  EXPECT_THAT(text, Not(HasSubstr("\x1b[")));  // colour off
  EXPECT_THAT(text, Not(HasSubstr("<{%")));
}

TEST(PlainSinkTest, ColoursOnlyWhenAskedAndNamesTheFailure) {
  std::ostringstream out;
  PlainSink sink(out, {.command = Command::kUp, .color = diag::colors::Always});
  Play(sink, UpdateRun(Event::Kind::kStepFailed));
  // The escape stands directly before the update mark, which shows that the directive was rendered
  // and not stripped.
  EXPECT_THAT(out.str(), HasSubstr("\x1b[38;5;3m~"));
  // Matched as one unbroken piece, so no colour code may come between the mark, the label and the
  // reason.
  EXPECT_THAT(out.str(), HasSubstr("! aws:s3/bucket:Bucket b  failed: bucket name taken"));
}

TEST(SummaryLinesTest, SaysWhenNothingChangedAndSpeaksOfAPreviewInTheFuture) {
  // SummaryLines returns colour directives, so they are stripped here to let the expectations
  // match plain words.
  auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
      text += diag::colors::Colorize(diag::colors::Never, l) + "\n";
    return text;
  };
  // Unchanged resources alone do not count as a change, yet their number is still shown.
  EXPECT_THAT(joined(SummaryLines(Counts(0, 0, 0, 3), Command::kUp)),
              HasSubstr("no changes: 3 unchanged"));
  EXPECT_THAT(joined(SummaryLines(Counts(2, 0, 0, 0), Command::kPreview)),
              HasSubstr("2 to create"));
  EXPECT_THAT(joined(SummaryLines(Counts(0, 0, 1, 0), Command::kDestroy)), HasSubstr("1 deleted"));
}

TEST(FormatValueTest, ShowsUnknownsAtAnyDepth) {
  EXPECT_EQ(FormatValue(kUnknown), "[unknown]");
  EXPECT_EQ(FormatValue("plain"), "plain");
  // At the top level the text stands bare, but inside a container it is a JSON string and keeps
  // its quotes.
  EXPECT_EQ(FormatValue({{"a", {1, kUnknown}}}), "{\"a\":[1,\"[unknown]\"]}");
  // A second sentinel reads the same, so the check is not tied to a single value.
  EXPECT_EQ(FormatValue("dd056dcd-154b-4c76-9bd3-c8f88648b5ff"), "[unknown]");
}

TEST(JsonSinkTest, WritesOneParsableObjectPerEvent) {
  std::ostringstream out;
  JsonSink sink(out);
  const std::vector<Event> events = UpdateRun();
  Play(sink, events);
  std::istringstream lines(out.str());
  std::vector<nlohmann::json> parsed;
  // A malformed line makes parse throw and fails the test.
  for (std::string line; std::getline(lines, line);) parsed.push_back(nlohmann::json::parse(line));
  // Equal counts show that no event was dropped or split over lines. It is an ASSERT because the
  // lookups below index into the list.
  ASSERT_EQ(parsed.size(), events.size());
  EXPECT_EQ(parsed[0]["event"], "start");
  EXPECT_EQ(parsed[1]["event"], "stepStarted");
  EXPECT_EQ(parsed[1]["op"], "update");
  // Diff entries keep the order of UpdateRun: 0 is the changed tags and 2 the removed acl.
  EXPECT_EQ(parsed[1]["diff"][0]["kind"], "changed");
  EXPECT_EQ(parsed[1]["diff"][0]["new"]["env"], "b");
  EXPECT_EQ(parsed[1]["diff"][2]["replaces"], true);
  EXPECT_EQ(parsed[2]["severity"], "info");
  EXPECT_EQ(parsed[3]["elapsedSeconds"], 0.25);
  EXPECT_EQ(parsed[4]["outputs"]["password"], "[secret]");
  EXPECT_EQ(parsed[5]["summary"]["updated"], 1);
  EXPECT_EQ(parsed[5]["summary"]["changed"], true);
}

TEST(LiveSinkTest, RedrawsTheTableInPlaceAndKeepsItAtTheEnd) {
  std::ostringstream out;
  {
    // The inner scope destroys the sink before the text is read, so the checks see everything it
    // writes.
    LiveSink sink(out, {.command = Command::kUp, .color = diag::colors::Never}, /*width=*/60,
                  /*tick=*/false);
    Play(sink, UpdateRun());
  }
  const std::string text = out.str();
  // The table is redrawn: the cursor moves back over the lines it drew.
  EXPECT_THAT(text, ContainsRegex("\x1b\\[[0-9]+A\r"));
  EXPECT_THAT(text, HasSubstr("updating..."));
  // The log message sits under its resource; the final table shows the step done.
  EXPECT_THAT(text, HasSubstr("      info: tagging the bucket"));
  // Searching from the end finds the last table drawn, which has to stand before the outputs.
  const size_t last_table = text.rfind("~ aws:s3/bucket:Bucket b  updated  0.2s");
  ASSERT_NE(last_table, std::string::npos);
  EXPECT_LT(last_table, text.find("Outputs:"));
  EXPECT_THAT(text, HasSubstr("    bucketID: [unknown]\n"));
  EXPECT_THAT(text, HasSubstr("1 updated, 2 unchanged"));
}

TEST(LiveSinkTest, ClampsLinesToTheWidthAndKeepsLineBreaksOutOfTheTable) {
  std::ostringstream out;
  // A width of 20 leaves 19 visible columns, the limit checked below.
  LiveSink sink(out, {.command = Command::kUp, .color = diag::colors::Never}, /*width=*/20,
                /*tick=*/false);
  Event start = Step(Event::Kind::kStepStarted, Operation::kCreate);
  sink.OnEvent(start);
  Event log = Step(Event::Kind::kDiagnostic, Operation::kCreate);
  log.severity = "warning";
  log.message = "two\nlines";
  sink.OnEvent(log);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    // Table lines end in this erase code, which takes no column. The remainder after the last
    // break has none, and substr then keeps it whole.
    const size_t erase = line.rfind("\x1b[K");
    std::string visible = line.substr(0, erase);
    // Strip the cursor movements at the start of a redraw.
    if (size_t at = visible.rfind('\r'); at != std::string::npos) visible = visible.substr(at + 1);
    EXPECT_LE(visible.size(), 19u) << visible;
  }
  // The break inside the message must have become a space, or the table would take one line more
  // than the sink counts.
  EXPECT_THAT(out.str(), Not(HasSubstr("two\nlines")));
}

TEST(LiveSinkTest, FoldsFinishedRowsToFitTheScreenAndWritesAllAtTheEnd) {
  std::ostringstream out;
  // A height of 6 leaves 4 lines for the live table.
  LiveSink sink(out, {.command = Command::kUp, .color = diag::colors::Never}, /*width=*/80,
                /*tick=*/false, /*height=*/6);
  for (int i = 0; i < 10; ++i) {
    Event e = Step(Event::Kind::kStepStarted, Operation::kCreate);
    // Rows are found by URN, so each step needs its own to get a row.
    e.urn += std::to_string(i);
    e.name = "r" + std::to_string(i);
    sink.OnEvent(e);
    e.kind = Event::Kind::kStepFinished;
    sink.OnEvent(e);
  }
  // Each redraw moves up at most the screen's height less two lines.
  const std::string live = out.str();
  // Once nine steps are done, six fold into the count and three stay, which fills the 4 lines.
  EXPECT_THAT(live, HasSubstr("  ... 6 more done"));
  // The pattern matches any upward move of 5 or more, which would go past the room for the table.
  EXPECT_THAT(live, Not(ContainsRegex("\x1b\\[([5-9]|[1-9][0-9])A")));
  Event summary = Make(Event::Kind::kSummary);
  summary.summary = Counts(10, 0, 0, 0);
  sink.OnEvent(summary);
  // Only what the summary added is searched, so rows drawn earlier cannot satisfy the check for
  // all ten.
  const std::string end = out.str().substr(live.size());
  for (int i = 0; i < 10; ++i) {
    EXPECT_THAT(end, HasSubstr("Bucket r" + std::to_string(i) + "  created")) << i;
  }
}

// The ticker redraws running steps from its own thread while events arrive on another (the
// sanitizer builds check the two never race); it stops with the summary.
TEST(LiveSinkTest, TicksWhileAStepRunsAndStopsAtTheEnd) {
  std::ostringstream out;
  {
    // The ticker is on by default here. Leaving the scope joins its thread, so the stream is read
    // with no writer left.
    LiveSink sink(out, {.command = Command::kUp, .color = diag::colors::Never}, /*width=*/80);
    sink.OnEvent(Step(Event::Kind::kStepStarted, Operation::kCreate));
    // Longer than two 250 ms waits, which gives the ticker time to redraw while the step runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sink.OnEvent(Step(Event::Kind::kStepFinished, Operation::kCreate));
    Event summary = Make(Event::Kind::kSummary);
    summary.summary = Counts(1, 0, 0, 0);
    sink.OnEvent(summary);
  }
  const std::string text = out.str();
  EXPECT_THAT(text, HasSubstr("creating..."));
  // The last row drawn must be the finished one, so no tick may have drawn the running row after
  // it.
  EXPECT_THAT(text.substr(text.rfind("Bucket b")), HasSubstr("created  0.2s"));
}

}  // namespace
}  // namespace kestro::engine::display
