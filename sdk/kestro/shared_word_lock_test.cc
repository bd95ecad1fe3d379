#include "kestro/shared_word_lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestro {
namespace {

TEST(SharedWordLockTest, TryLockSeesWhoHoldsIt) {
  SharedWordLock m;
  ASSERT_TRUE(m.try_lock_shared());
  EXPECT_TRUE(m.try_lock_shared());  // readers share it
  EXPECT_FALSE(m.try_lock());
  m.unlock_shared();
  EXPECT_FALSE(m.try_lock());  // one reader is still in
  m.unlock_shared();
  ASSERT_TRUE(m.try_lock());
  EXPECT_FALSE(m.try_lock());
  EXPECT_FALSE(m.try_lock_shared());
  m.unlock();
  EXPECT_TRUE(m.try_lock_shared());
  m.unlock_shared();
}

// Writers keep two fields equal; readers must never see them apart, and no increment may be lost.
// Enough threads for the lock's sleeping paths (a writer behind readers, readers behind a writer,
// several writers behind one another) to run many times.
TEST(SharedWordLockTest, WritersExcludeEveryoneAndReadersShare) {
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 20000;
  SharedWordLock m;
  long first = 0;
  long second = 0;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock lock(m);
        ++first;
        ++second;
      }
    });
  }
  std::vector<int> torn(kReaders, 0);
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < kRounds; ++i) {
        std::shared_lock outer(m);
        // Taking it shared again while holding it shared does not wait for a queued writer.
        std::shared_lock inner(m);
        if (first != second) ++torn[static_cast<size_t>(r)];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(first, static_cast<long>(kWriters) * kRounds);
  EXPECT_EQ(second, first);
  EXPECT_EQ(torn, std::vector<int>(kReaders, 0));
}

}  // namespace
}  // namespace kestro
