/*
 * Checks the text that a default sink produces, which writer each severity reaches, and that
 * concurrent calls do not mix their output. The formatting tests obtain a sink through Captured,
 * log through it and then compare what its two string writers hold. The concurrency tests instead
 * give the sink OverlapDetector writers, drive them with WriteConcurrently and, once the threads
 * have ended, examine them with ExpectWholeLines. The last test expects the process to die on bad
 * arguments.
 */
#include "common/diag/sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/util/logging/logging.h"

namespace kestro::diag {
namespace {

// Holds its own shared pointers to both writers, so their text can still be read after a temporary
// sink from Make is destroyed at the end of its statement.
struct Captured {
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
  std::shared_ptr<StringWriter> err = std::make_shared<StringWriter>();
  std::unique_ptr<Sink> Make(const char* color, bool debug = false) {
    return DefaultSink(out, err, FormatOptions{.Color = color, .Debug = debug});
  }
};

TEST(DefaultSinkTest, ErrorIsPrefixedOnStandardError) {
  Captured never;
  never.Make(colors::Never)->Errorf(Diag{.Message = "boom"});
  EXPECT_EQ(never.err->str(), "error: boom\n");
  EXPECT_EQ(never.out->str(), "");

  Captured always;
  always.Make(colors::Always)->Errorf(Diag{.Message = "boom"});
  // The two resets in a row have different sources: the first closes the prefix, the second opens
  // the message, which is wrapped in resets of its own.
  EXPECT_EQ(always.err->str(), "\x1b[38;5;1merror: \x1b[0m\x1b[0mboom\x1b[0m\n");

  Captured raw;
  raw.Make(colors::Raw)->Errorf(Diag{.Message = "boom"});
  EXPECT_EQ(raw.err->str(), "<{%fg 1%}>error: <{%reset%}><{%reset%}>boom<{%reset%}>\n");
}

TEST(DefaultSinkTest, EachSeverityGoesToItsWriter) {
  const struct {
    const char* severity;
    bool debug_enabled;
    const char* out;
    const char* err;
  } cases[] = {
      {kDebug, true, "debug: m 1\n", ""},
      {kDebug, false, "", ""},
      {kInfo, false, "m 1\n", ""},
      {kInfoerr, false, "", "m 1\n"},
      {kWarning, false, "", "warning: m 1\n"},
      {kError, false, "", "error: m 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.severity << " debug=" << c.debug_enabled);
    Captured captured;
    captured.Make(colors::Never, c.debug_enabled)->Logf(c.severity, Diag{.Message = "m %d"}, 1);
    EXPECT_EQ(captured.out->str(), c.out);
    EXPECT_EQ(captured.err->str(), c.err);
  }
}

TEST(DefaultSinkTest, StylesOfEachPrefix) {
  Captured captured;
  auto sink = captured.Make(colors::Always);
  const Diag d{.Message = "x"};
  EXPECT_EQ(sink->Stringify(kDebug, d).prefix, "\x1b[0mdebug: \x1b[0m");
  EXPECT_EQ(sink->Stringify(kWarning, d).prefix, "\x1b[38;5;3mwarning: \x1b[0m");
  EXPECT_EQ(sink->Stringify(kInfo, d).prefix, "");
  EXPECT_EQ(sink->Stringify(kInfoerr, d).prefix, "");
  EXPECT_EQ(sink->Stringify(kInfo, d).message, "\x1b[0mx\x1b[0m\n");
  EXPECT_EQ(captured.out->str() + captured.err->str(), "") << "Stringify writes nothing";
}

TEST(DefaultSinkTest, FormatsUnlessRawAndFiltersTheMessage) {
  // Nothing here removes the filter again, so it targets a string that no other test in this file
  // logs.
  util::logging::AddFilter([](std::string_view s) {
    std::string out(s);
    // Searching from the start after each replacement still ends, because the replacement does not
    // contain the text searched for. The 17 is that text's length.
    for (size_t at; (at = out.find("hunter2-sink-test")) != std::string::npos;) {
      out.replace(at, 17, "[secret]");
    }
    return out;
  });
  Captured captured;
  auto sink = captured.Make(colors::Never);
  sink->Infof(Diag{.Message = "cannot read %q: %v"}, "a b", NewError("gone"));
  // Raw keeps the message as it stands, so both verbs appear in the output and the argument 5 does
  // not.
  sink->Infof(Diag{.Message = "100%d done %s", .Raw = true}, 5);
  sink->Warningf(Diag{.Message = "password %s"}, "hunter2-sink-test");
  // Markup in an argument is markup like any other and never stops the program: the unknown
  // directive is dropped, and the open one runs to the closer of the message's final reset.
  sink->Infof(Diag{.Message = "name %s"}, "<{%fg 99%}>x<{%bold");
  EXPECT_EQ(captured.out->str(),
            "cannot read \"a b\": gone\n"
            "100%d done %s\n"
            "name x\n");
  EXPECT_EQ(captured.err->str(), "warning: password [secret]\n");
}

// A writer that records whether two writes were ever in it at once. It appends byte by byte,
// yielding in between, so unserialised writes overlap and tear lines; each byte is appended
// under a lock of its own so that an overlap is a test failure rather than a crash.
class OverlapDetector final : public Writer {
 public:
  Error Write(std::string_view data) override {
    // fetch_add returns the count before this call, so any value but 0 means another write has
    // entered and not yet left.
    if (inside_.fetch_add(1) != 0) overlapped_ = true;
    for (char c : data) {
      {
        std::lock_guard lock(buffer_mu_);
        buffer_ += c;
      }
      std::this_thread::yield();
    }
    inside_.fetch_sub(1);
    return Error();
  }
  bool overlapped() const { return overlapped_; }
  std::vector<std::string> Lines() {
    std::lock_guard lock(buffer_mu_);
    std::vector<std::string> lines;
    std::istringstream in(buffer_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::mutex buffer_mu_;
  std::string buffer_;
};

// Each thread alternates by line number, even to Infof and odd to Errorf, so 200 lines per thread
// make 100 for each stream. The threads hold the sink by reference, and the joins keep the caller
// from destroying it while they still log.
void WriteConcurrently(Sink& sink, int threads, int per_thread) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&sink, t, per_thread] {
      for (int i = 0; i < per_thread; ++i) {
        if (i % 2 == 0) {
          sink.Infof(Diag{.Message = "info from thread %d line %d"}, t, i);
        } else {
          sink.Errorf(Diag{.Message = "error from thread %d line %d"}, t, i);
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
}

void ExpectWholeLines(OverlapDetector& writer, size_t count) {
  EXPECT_FALSE(writer.overlapped());
  const std::vector<std::string> lines = writer.Lines();
  EXPECT_EQ(lines.size(), count);
  size_t torn = 0;
  std::string first_torn;
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    if ((std::sscanf(line.c_str(), "info from thread %d line %d", &t, &i) == 2 &&
         line == Sprintf("info from thread %d line %d", t, i)) ||
        (std::sscanf(line.c_str(), "error: error from thread %d line %d", &t, &i) == 2 &&
         line == Sprintf("error: error from thread %d line %d", t, i))) {
      continue;
    }
    if (torn++ == 0) first_torn = line;
  }
  EXPECT_EQ(torn, 0u) << "first torn line: " << first_torn;
}

TEST(DefaultSinkConcurrencyTest, OneWriterForBothStreamsSharesOneMutex) {
  auto both = std::make_shared<OverlapDetector>();
  auto sink = DefaultSink(both, both, FormatOptions{.Color = colors::Never});
  // Infof and Errorf reach the same writer here, so a separate lock for each stream would let them
  // overlap.
  WriteConcurrently(*sink, 8, 200);
  ExpectWholeLines(*both, 8 * 200);
}

TEST(DefaultSinkConcurrencyTest, SeparateWritersAreEachSerialised) {
  auto out = std::make_shared<OverlapDetector>();
  auto err = std::make_shared<OverlapDetector>();
  auto sink = DefaultSink(out, err, FormatOptions{.Color = colors::Never});
  WriteConcurrently(*sink, 8, 200);
  ExpectWholeLines(*out, 8 * 100);
  ExpectWholeLines(*err, 8 * 100);
}

TEST(DefaultSinkDeathTest, ContractFailures) {
  auto w = std::make_shared<StringWriter>();
  // EXPECT_DEATH runs its statement in a child process, so the test carries on afterwards with w
  // unchanged.
  EXPECT_DEATH((void)DefaultSink(nullptr, w, {.Color = colors::Never}),
               "A precondition has failed for stdout: must not be nil");
  EXPECT_DEATH((void)DefaultSink(w, nullptr, {.Color = colors::Never}),
               "A precondition has failed for stderr: must not be nil");
  EXPECT_DEATH((void)DefaultSink(w, w, {}),
               "An assertion has failed: FormatOptions.Color must be set");
  auto sink = DefaultSink(w, w, {.Color = colors::Never});
  EXPECT_DEATH(sink->Logf("fatal", Diag{.Message = "x"}), "Unrecognized severity: fatal");
  EXPECT_DEATH((void)sink->Stringify("notice", Diag{.Message = "x"}),
               "Unrecognized diagnostic severity: notice");
}

}  // namespace
}  // namespace kestro::diag
