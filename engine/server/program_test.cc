/*
 * Runs real /bin/sh children through RunningProgram and compares their exits and collected lines.
 * Each test keeps a Lines object, whose handler RunToEnd passes to Start before it waits. The
 * lines are compared without the lock, since Wait has joined both readers by then.
 */
#include "engine/server/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

// Records are built with designated initializers naming only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestro::engine {
namespace {

struct Lines {
  std::mutex mu;
  std::vector<std::string> out, err;
  RunningProgram::LineHandler Handler() {
    // The handler captures this, so the Lines object must outlive the program. The two readers
    // call it from different threads, hence the lock.
    return [this](std::string_view stream, std::string line) {
      std::lock_guard lock(mu);
      (stream == "stdout" ? out : err).push_back(std::move(line));
    };
  }
};

ProgramExit RunToEnd(const ProgramLaunch& launch, Lines& lines) {
  Result<std::unique_ptr<RunningProgram>> p = RunningProgram::Start(launch, lines.Handler());
  EXPECT_TRUE(p.ok()) << p.error().Message();
  return p.ok() ? (*p)->Wait() : ProgramExit{};
}

TEST(ProgramTest, PassesArgumentsAsDataAndReadsLines) {
  Lines lines;
  // The argument after "sh" becomes $1 and comes out unchanged, which shows that no shell expanded
  // it on the way.
  ProgramExit exit =
      RunToEnd({.program = "/bin/sh",
                .args = {"-c", "printf 'one\\ntwo\\r\\nlast'; echo \"$1\" >&2; exit 3", "sh",
                         "a; echo $(injected)"}},
               lines);
  EXPECT_EQ(exit.status, 3);
  EXPECT_EQ(lines.out, (std::vector<std::string>{"one", "two", "last"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"a; echo $(injected)"}));
}

TEST(ProgramTest, AnEndlessLineArrivesInBoundedPieces) {
  Lines lines;
  // 200,000 bytes and no newline.
  ProgramExit exit = RunToEnd(
      {.program = "/bin/sh", .args = {"-c", "head -c 200000 /dev/zero | tr '\\0' a", "sh"}}, lines);
  EXPECT_EQ(exit.status, 0);
  size_t total = 0;
  for (const std::string& line : lines.out) {
    EXPECT_LE(line.size(), RunningProgram::kMaxLineBytes);
    EXPECT_EQ(line.find_first_not_of('a'), std::string::npos);
    total += line.size();
  }
  EXPECT_EQ(total, 200000u);
  // 3 * 65536 = 196608, which leaves 3392 bytes for the fourth piece.
  EXPECT_EQ(lines.out.size(), 4u);  // three full pieces and the rest
}

TEST(ProgramTest, SetsTheEnvironmentAndDropsThePluginQuery) {
  // Set in the test's own environment, so that "unset" in the output proves the variable was not
  // inherited.
  setenv("KESTRO_PLUGINS", "true", 1);
  Lines lines;
  ProgramExit exit =
      RunToEnd({.program = "/bin/sh",
                .args = {"-c", "echo \"$KESTRO_STACK|${KESTRO_PLUGINS-unset}\"; pwd"},
                .env = {{"KESTRO_STACK", "dev"}},
                .working_dir = "/tmp"},
               lines);
  unsetenv("KESTRO_PLUGINS");
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(lines.out, (std::vector<std::string>{"dev|unset", "/tmp"}));
}

TEST(ProgramTest, ReportsSignalsAndMissingPrograms) {
  Lines lines;
  // $$ is the shell's own pid, so the child kills itself and has no exit status.
  ProgramExit exit = RunToEnd({.program = "/bin/sh", .args = {"-c", "kill -9 $$"}}, lines);
  EXPECT_EQ(exit.status, -1);
  EXPECT_EQ(exit.signal, SIGKILL);
  EXPECT_FALSE(RunningProgram::Start({.program = "/no/such/program"}, lines.Handler()).ok());
}

}  // namespace
}  // namespace kestro::engine
