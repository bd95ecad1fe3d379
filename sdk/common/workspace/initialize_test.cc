/*
 * Checks that start-up succeeds from several threads at once and again afterwards, and that the
 * tables it fills have the expected contents.
 */
#include "common/workspace/initialize.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/encoding/marshaler.h"
#include "common/workspace/plugin_download_overrides.h"
#include "common/workspace/project_schema.h"

namespace kestro::workspace {
namespace {

TEST(InitializeTest, RunsEveryStepOnceAndSucceeds) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and nothing reallocates;
  // the joins come before the reads.
  std::vector<Error> errors(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&errors, i] { errors[i] = Initialize(); });
  for (auto& t : threads) t.join();
  for (const Error& err : errors) EXPECT_FALSE(err) << err.Message();
  EXPECT_FALSE(Initialize());
  EXPECT_TRUE(PluginDownloadURLOverrides().empty());
  EXPECT_EQ(ProjectSchema().location(), "blob://project.json#");
  EXPECT_EQ(encoding::Marshalers().size(), 3u);
}

}  // namespace
}  // namespace kestro::workspace
