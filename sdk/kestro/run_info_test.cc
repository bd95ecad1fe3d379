/*
 * Checks, inside the test process, how run information is read and validated and how the plug-in
 * list is printed. The reading tests fill a map store in place of the environment, pass it to
 * `ReadRunInfo` and compare the resulting fields; the overload with a stream lets the warnings be
 * checked too. The plug-in set is shared by the whole process and nothing here empties it, so the
 * printing test must find it still empty when it begins.
 */
#include "kestro/run_info.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "kestro/testing/func_mocks.h"

namespace kestro {
namespace {

TEST(RunInfoTest, ReadsEveryVariable) {
  env::MapStore store({
      {"KESTRO_PROJECT", "proj"},
      {"KESTRO_STACK", "dev"},
      {"KESTRO_CONFIG", R"({"proj:region":"eu-west-1","proj:count":3})"},
      {"KESTRO_CONFIG_SECRET_KEYS", R"(["proj:profile",7])"},
      {"KESTRO_PARALLEL", "16"},
      {"KESTRO_DRY_RUN", "true"},
      {"KESTRO_MONITOR", "127.0.0.1:1234"},
      {"KESTRO_ENGINE", "127.0.0.1:5678"},
      {"KESTRO_ORGANIZATION", "org"},
  });
  const RunInfo info = ReadRunInfo(store);
  EXPECT_EQ(info.Project, "proj");
  EXPECT_EQ(info.Stack, "dev");
  // A JSON value that is not a string keeps its key but reads as empty text: the count 3 gives "".
  // The secret key 7 below likewise keeps its place.
  EXPECT_EQ(info.Config,
            (std::map<std::string, std::string>{{"proj:region", "eu-west-1"}, {"proj:count", ""}}));
  EXPECT_EQ(info.ConfigSecretKeys, (std::vector<std::string>{"proj:profile", ""}));
  EXPECT_EQ(info.Parallel, 16);
  EXPECT_TRUE(info.DryRun);
  EXPECT_FALSE(info.getPlugins);
  EXPECT_EQ(info.MonitorAddr, "127.0.0.1:1234");
  EXPECT_EQ(info.EngineAddr, "127.0.0.1:5678");
  EXPECT_EQ(info.Organization, "org");
  EXPECT_TRUE(ValidateRunInfo(info).ok());
}

// Malformed numbers give 0 and those out of range clamp. The rows of nines exceed even the
// unsigned 64-bit range, while -9223372036854775808 parses to a magnitude of exactly 2^63 and
// gives the minimum without being negated.
TEST(RunInfoTest, TolerantReadings) {
  const struct {
    const char* text;
    int64_t want;
  } parallel[] = {
      {"", 0},
      {"12", 12},
      {"+7", 7},
      {"-3", -3},
      {"1.5", 0},
      {"0x10", 0},
      {" 4", 0},
      {"-", 0},
      {"abc", 0},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : parallel) {
    EXPECT_EQ(ReadRunInfo(env::MapStore({{"KESTRO_PARALLEL", c.text}})).Parallel, c.want) << c.text;
  }
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(ReadRunInfo(env::MapStore({{"KESTRO_DRY_RUN", yes}})).DryRun) << yes;
    EXPECT_TRUE(ReadRunInfo(env::MapStore({{"KESTRO_PLUGINS", yes}})).getPlugins) << yes;
  }
  for (const char* no : {"0", "false", "yes", "on", "", "tRUE"}) {
    EXPECT_FALSE(ReadRunInfo(env::MapStore({{"KESTRO_DRY_RUN", no}})).DryRun) << no;
  }
  for (const char* bad : {"not json", "[1,2]", "\"s\"", "{\"a\":"}) {
    EXPECT_TRUE(ReadRunInfo(env::MapStore({{"KESTRO_CONFIG", bad}})).Config.empty()) << bad;
  }
  EXPECT_TRUE(
      ReadRunInfo(env::MapStore({{"KESTRO_CONFIG_SECRET_KEYS", "{}"}})).ConfigSecretKeys.empty());
}

// Positions count from 1: the first text is 26 bytes long and ends too early, so its fault is at
// byte 27; "[hunter2]" fails at its second byte.
TEST(RunInfoTest, AnUnreadableConfigurationIsReportedWithoutItsText) {
  const struct {
    const char* name;
    const char* text;
    const char* warning;  // the line on standard error; empty for none
  } cases[] = {
      {"KESTRO_CONFIG", R"({"proj:password":"hunter2")",
       "kestro: ignoring KESTRO_CONFIG: it is not valid JSON (syntax error at byte 27)\n"},
      {"KESTRO_CONFIG", "hunter2",
       "kestro: ignoring KESTRO_CONFIG: it is not valid JSON (syntax error at byte 1)\n"},
      {"KESTRO_CONFIG", R"(["hunter2"])",
       "kestro: ignoring KESTRO_CONFIG: it holds a JSON array, not a JSON object\n"},
      {"KESTRO_CONFIG_SECRET_KEYS", R"({"hunter2":1})",
       "kestro: ignoring KESTRO_CONFIG_SECRET_KEYS: it holds a JSON object, not a JSON array\n"},
      {"KESTRO_CONFIG_SECRET_KEYS", "[hunter2]",
       "kestro: ignoring KESTRO_CONFIG_SECRET_KEYS: it is not valid JSON (syntax error at byte "
       "2)\n"},
      {"KESTRO_CONFIG", R"({"proj:a":"hunter2","proj:a":"last"})", ""},
      {"KESTRO_CONFIG", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream warnings;
    const RunInfo info = ReadRunInfo(env::MapStore({{c.name, c.text}}), warnings);
    EXPECT_EQ(warnings.str(), c.warning);
    EXPECT_EQ(warnings.str().find("hunter2"), std::string::npos);
    // The row with the repeated key gives no warning and does fill `Config`, so emptiness is
    // checked only where a warning is due.
    if (*c.warning != '\0') {
      EXPECT_TRUE(info.Config.empty());
      EXPECT_TRUE(info.ConfigSecretKeys.empty());
    }
  }
  // A key given twice keeps its last value.
  std::ostringstream ignored;
  EXPECT_EQ(ReadRunInfo(env::MapStore({{"KESTRO_CONFIG", R"({"a":"1","b":"2","a":"3"})"}}), ignored)
                .Config,
            (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
}

// Each step cures the problem just reported and so uncovers the next.
TEST(RunInfoTest, ValidationReportsTheFirstProblem) {
  RunInfo info;
  EXPECT_EQ(ValidateRunInfo(info).Message(), "missing project name");
  info.Project = "p";
  EXPECT_EQ(ValidateRunInfo(info).Message(), "missing stack name");
  info.Stack = "s";
  EXPECT_EQ(ValidateRunInfo(info).Message(), "missing resource monitor RPC address");
  info.MonitorAddr = "m:1";
  EXPECT_EQ(ValidateRunInfo(info).Message(), "missing engine RPC address");
  info.MonitorAddr.clear();
  // With mocks both addresses may be empty: the monitor's was just cleared and the engine's was
  // never given.
  info.Mocks = std::make_shared<test_mocks::FuncMocks>();
  EXPECT_TRUE(ValidateRunInfo(info).ok());
}

TEST(RunInfoTest, PluginsErrorIsRecognisedByIdentity) {
  EXPECT_EQ(ErrPlugins().Message(), "kestro: plugins requested");
  // Wrapping with %w keeps the original error recognisable; a new error with the same text does
  // not match.
  EXPECT_TRUE(Errorf("run: %w", ErrPlugins()).Is(ErrPlugins()));
  EXPECT_FALSE(NewError("kestro: plugins requested").Is(ErrPlugins()));
}

TEST(RunInfoTest, PrintsThePluginList) {
  std::ostringstream empty;
  printRequiredPlugins(empty);
  EXPECT_EQ(empty.str(), "{\"plugins\":[]}\n");
  EXPECT_EQ(empty.str().size(), 15u);

  // The set sorts by name, so "a<b>&c" prints before "aws" though added later: '<' is less than
  // 'w'.
  RegisterPackage({"aws", "6.0.0", ""});
  RegisterPackage({"a<b>&c", "", "https://example.test/x?a=1&b=2"});
  std::ostringstream listed;
  printRequiredPlugins(listed);
  EXPECT_EQ(listed.str(),
            "{\"plugins\":[{\"name\":\"a<b>&c\",\"server\":\"https://example.test/x?a=1&b=2\"},"
            "{\"name\":\"aws\",\"version\":\"6.0.0\"}]}\n");
}

}  // namespace
}  // namespace kestro
