/*
 * Checks verbose logging by setting glog's FLAGS_v and capturing what reaches standard error. A
 * probe argument counts its own formatting, which shows whether a disabled level skips the work as
 * well as the output. The last test calls the filter chain directly from several threads while
 * another filter is added.
 */
#include "common/util/logging/logging.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/util/contract/contract.h"

namespace kestro::util::logging {
namespace {

// Counts how often it is formatted.
struct Probe {
  // A pointer, so formatting a const or copied Probe still counts in the test's own variable.
  int* formatted;
};
void KestroFormat(FormatState& st, const Probe& p) {
  ++*p.formatted;
  st.FormatString("probe");
}

// FLAGS_v is process-wide, so each test restores it for the ones that follow.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = FLAGS_v; }
  void TearDown() override { FLAGS_v = saved_; }
  int saved_ = 0;
};

TEST_F(LoggingTest, DisabledLevelsFormatNothing) {
  FLAGS_v = 0;
  int formatted = 0;
  EXPECT_FALSE(V(9));
  testing::internal::CaptureStderr();
  V(9).Infof("value %v", Probe{&formatted});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(formatted, 0);
}

TEST_F(LoggingTest, EnabledLevelsWriteTheFilteredMessageToStderr) {
  FLAGS_v = 9;
  int formatted = 0;
  testing::internal::CaptureStderr();
  V(9).Infof("value %v", Probe{&formatted});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(formatted, 1);
  EXPECT_NE(log.find("value probe"), std::string::npos) << log;
}

TEST_F(LoggingTest, IgnoredErrorsAreLoggedAtLevelThreeOnly) {
  FLAGS_v = 3;
  testing::internal::CaptureStderr();
  contract::IgnoreError(Error());
  contract::IgnoreError(NewError("disk full"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Explicitly ignoring and discarding error: disk full"), std::string::npos);
  EXPECT_EQ(log.find("discarding error: \n"), std::string::npos);  // the absent error logs nothing
  // One below the level the message needs, the same error must leave no output.
  FLAGS_v = 2;
  testing::internal::CaptureStderr();
  contract::IgnoreError(NewError("disk full"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoggingTest, FiltersApplyInOrderAndMayBeAddedConcurrently) {
  // The filter list is process-wide; these filters only touch text that no other test logs.
  AddFilter([](std::string_view s) {
    std::string out(s);
    // The loop ends because the replacement does not contain the text searched for.
    for (size_t at; (at = out.find("s3cr3t")) != std::string::npos;) out.replace(at, 6, "[secret]");
    return out;
  });
  // Order matters: "s3cr3t" becomes "[secret]" and then "***". Run the other way round, the result
  // would stay "[secret]".
  AddFilter([](std::string_view s) {
    std::string out(s);
    for (size_t at; (at = out.find("[secret]")) != std::string::npos;) out.replace(at, 8, "***");
    return out;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int k = 0; k < 200; ++k) EXPECT_EQ(FilterString("token=s3cr3t"), "token=***");
    });
  }
  // This filter changes nothing, so the readers' expected text holds whether they run before or
  // after it is added.
  AddFilter([](std::string_view s) { return std::string(s); });
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace kestro::util::logging
