/*
 * Exercises the directory storage, the background writer on top of it, and stack export and
 * import, all against real files. The fixture gives each test a fresh temporary directory, so
 * names such as "dev" can be used again. An Error converts to true when it holds an error, so
 * ASSERT_FALSE around a call means that the call succeeded.
 */
#include "engine/state/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "engine/state/snapshot.h"
#include "engine/state/stack_tools.h"
#include "engine/state/state_writer.h"
#include "engine/testing/test_crypter.h"

// Records are built with designated initializers naming only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestro::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/engine_storage_test.XXXXXX";
    // `mkdtemp` fills in the X's in place, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    storage_ = NewDirectoryStorage(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::unique_ptr<StateStorage> storage_;
};

TEST_F(StorageTest, WritesAtomicallyAndLists) {
  Result<std::optional<std::string>> none = storage_->Read("dev");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  ASSERT_FALSE(storage_->Write("dev", "one"));
  ASSERT_FALSE(storage_->Write("dev", "two"));
  ASSERT_FALSE(storage_->Write("prod", "x"));
  EXPECT_EQ(**storage_->Read("dev"), "two");
  // Only the states are left: no temporary file survives a write.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_ / ".kestro" / "stacks")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(*storage_->List(), (std::vector<std::string>{"dev", "prod"}));
  // Covers a path upwards, a separator, a leading dot and the empty name.
  for (const char* bad : {"../dev", "a/b", ".hidden", ""}) {
    EXPECT_TRUE(storage_->Write(bad, "x")) << bad;
    EXPECT_FALSE(storage_->Lock(bad).ok()) << bad;
  }
}

TEST_F(StorageTest, LocksOneDeploymentAtATime) {
  Result<std::unique_ptr<StackLock>> first = storage_->Lock("dev");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // The same process asks again and is still refused, with its own PID in the message.
  Result<std::unique_ptr<StackLock>> second = storage_->Lock("dev");
  ASSERT_FALSE(second.ok());
  EXPECT_THAT(second.error().Message(), HasSubstr("process " + std::to_string(getpid())));
  EXPECT_TRUE(storage_->Lock("prod").ok());  // other stacks are free
  first->reset();
  // This lock is dropped at the end of the statement and its file removed, so the lines below
  // create a new, unlocked "dev.lock".
  EXPECT_TRUE(storage_->Lock("dev").ok());
  // A lock file whose process is gone holds no lock.
  std::ofstream(dir_ / ".kestro" / "stacks" / "dev.lock") << "4194999\n";
  EXPECT_TRUE(storage_->Lock("dev").ok());
}

TEST_F(StorageTest, WriterWritesTheLatestSnapshotAndReportsDurability) {
  // `mu` and `records` are declared before the writer so that they outlive it: its destructor
  // flushes, which may call the source once more.
  std::mutex mu;
  std::vector<std::shared_ptr<const std::string>> records;
  StateWriter writer(*storage_, "dev", [&] {
    std::lock_guard lock(mu);
    return records;
  });
  std::atomic<int> durable{0};
  for (int i = 0; i < 50; ++i) {
    {
      // The record goes in before Changed is called, so a write covering that generation includes
      // it. The lock is released first, as the source takes it on the writer thread.
      std::lock_guard lock(mu);
      records.push_back(std::make_shared<const std::string>(std::to_string(i)));
    }
    writer.WhenDurable(writer.Changed(), [&](const Error& err) {
      EXPECT_FALSE(err);
      ++durable;
    });
  }
  ASSERT_FALSE(writer.Flush());
  // Flush also waits for the callbacks that became due, so all 50 have run by now, however few
  // writes covered them.
  EXPECT_EQ(durable.load(), 50);
  const std::string text = **storage_->Read("dev");
  // Record 49 was added last, and it stands right before the end of the list.
  EXPECT_THAT(text, HasSubstr("\n49\n]}"));
}

TEST_F(StorageTest, ExportsAndImportsAfterACheck) {
  testing::TestCrypter crypter;
  Snapshot s;
  s.resources.push_back({.urn = "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev",
                         .type = "kestro:kestro:Stack",
                         .outputs = {{"bucketID", "b-1"}}});
  Result<std::string> text = EncodeSnapshot(s, crypter);
  ASSERT_TRUE(text.ok());
  // Nothing has been imported yet, so there is no state to export.
  EXPECT_FALSE(ExportStack(dir_, "dev").ok());
  ASSERT_FALSE(ImportStack(dir_, "dev", *text));
  EXPECT_EQ(*ExportStack(dir_, "dev"), *text);
  Result<StackOutputs> outs = ReadStackOutputs(dir_, "dev", crypter);
  ASSERT_TRUE(outs.ok());
  EXPECT_EQ(outs->values["bucketID"], "b-1");
  EXPECT_EQ(*ListStacks(dir_), (std::vector<std::string>{"dev"}));

  // This URN names no resource in the snapshot, so the import must be refused and the stored state
  // left as it was.
  s.resources[0].dependencies.push_back("urn:kestro:dev::proj::a:b:C::missing");
  Error refused = ImportStack(dir_, "dev", *EncodeSnapshot(s, crypter));
  EXPECT_THAT(refused.Message(), HasSubstr("not in the state"));
  EXPECT_EQ(*ExportStack(dir_, "dev"), *text);  // unchanged
  EXPECT_TRUE(ImportStack(dir_, "dev", "{\"version\":7,\"resources\":[]}"));
}

}  // namespace
}  // namespace kestro::engine
