/*
 * Tests the interactive-session rule against a table of fake sessions, then checks the real
 * process probes on a pipe and an unset variable.
 */
#include "common/util/cmdutil/term.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

namespace kestro::util::cmdutil {
namespace {

// Variables other than TERM read as unset, and descriptors other than standard input and output
// are never terminals.
TerminalProbes FakeProbes(std::optional<std::string> term, bool stdin_tty, bool stdout_tty) {
  return TerminalProbes{
      [term](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "TERM") return term;
        return std::nullopt;
      },
      [=](int fd) { return fd == STDIN_FILENO ? stdin_tty : fd == STDOUT_FILENO && stdout_tty; },
  };
}

// The rows separate unset from empty TERM, vary the case of "dumb", and include "dumber" to show
// that the whole value is compared and not a prefix. The last three rows take away one stream, the
// other, then both.
TEST(InteractiveTerminalTest, NeedsBothStreamsOnATerminalThatIsNotDumb) {
  const struct {
    std::optional<std::string> term;
    bool stdin_tty, stdout_tty, interactive;
  } cases[] = {
      {"xterm-256color", true, true, true},
      {std::nullopt, true, true, true},
      {"", true, true, true},
      {"dumb", true, true, false},
      {"DUMB", true, true, false},
      {"Dumb", true, true, false},
      {"dumber", true, true, true},
      {"xterm", false, true, false},
      {"xterm", true, false, false},
      {"xterm", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "TERM=" << c.term.value_or("<unset>") << " stdin "
                                    << c.stdin_tty << " stdout " << c.stdout_tty);
    EXPECT_EQ(InteractiveTerminal(FakeProbes(c.term, c.stdin_tty, c.stdout_tty)), c.interactive);
  }
}

TEST(InteractiveTerminalTest, ProcessProbesAnswer) {
  // Whatever the test runs under, the real probes agree with isatty(3) on a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A pipe is never a terminal, so the expected answer does not depend on where the test runs.
  EXPECT_FALSE(ProcessProbes().is_terminal(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(ProcessProbes().lookup_env("KESTRO_CMDUTIL_TEST_SURELY_UNSET").has_value());
}

}  // namespace
}  // namespace kestro::util::cmdutil
