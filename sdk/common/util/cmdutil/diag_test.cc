/*
 * Tests how the colour mode is resolved, that threads share one sink, and what that sink writes.
 * Fake probes stand in for the environment and terminal in the first test; the last uses a child
 * process because the sink is created only once per process.
 */
#include "common/util/cmdutil/diag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace kestro::util::cmdutil {
namespace {

namespace colors = diag::colors;

// TERM is reported as unset, so `interactive` alone decides what `InteractiveTerminal` returns.
TerminalProbes FakeProbes(bool no_color, bool interactive) {
  return TerminalProbes{
      [no_color](const char* name) -> std::optional<std::string> {
        // Gives an optional holding an empty string, which counts as set, unlike nullopt.
        if (no_color && std::string_view(name) == "NO_COLOR") return "";
        return std::nullopt;
      },
      [interactive](int) { return interactive; },
  };
}

TEST(GlobalColorizationTest, AutoResolvesFromTheSession) {
  const struct {
    const char* setting;
    bool no_color, interactive;
    const char* expected;
  } cases[] = {
      {colors::Auto, false, true, colors::Always},
      {colors::Auto, true, true, colors::Never},  // NO_COLOR set to the empty string
      {colors::Auto, false, false, colors::Never},
      {colors::Always, true, false, colors::Always},
      {colors::Never, false, true, colors::Never},
      {colors::Raw, false, true, colors::Raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.setting << " NO_COLOR " << c.no_color << " interactive " << c.interactive);
    SetGlobalColorization(c.setting);
    EXPECT_EQ(GetGlobalColorization(FakeProbes(c.no_color, c.interactive)), c.expected);
  }
  // The mode is shared by the whole process, so the initial setting is put back for tests that run
  // later.
  SetGlobalColorization(colors::Auto);
}

TEST(DiagTest, OneSinkForEveryThread) {
  std::vector<diag::Sink*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own element, and all are joined before the elements are read, so
    // no lock is needed.
    threads.emplace_back([&seen, i] { seen[i] = &Diag(); });
  }
  for (std::thread& t : threads) t.join();
  for (diag::Sink* sink : seen) EXPECT_EQ(sink, seen[0]);
}

TEST(DiagDeathTest, WritesToStandardErrorWithoutColourWhenNoColorIsSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where Diag() is not yet made
  // The pattern is anchored at both ends, so a colour code or the debug message in the output
  // would fail the test.
  EXPECT_EXIT(
      {
        ::setenv("NO_COLOR", "", 1);
        Diag().Warningf(diag::Diag{.Message = "%d resources skipped"}, 3);
        Diag().Debugf(diag::Diag{.Message = "not shown"});
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^warning: 3 resources skipped\n$");
}

}  // namespace
}  // namespace kestro::util::cmdutil
