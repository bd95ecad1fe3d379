/*
 * Exercises the writers on real pipes and in memory: a large write read back by a second thread, a
 * write to a closed descriptor, and the string and discard writers.
 */
#include "common/diag/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace kestro::diag {
namespace {

TEST(FdWriterTest, WritesEverythingThroughAPipeSmallerThanTheData) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than a pipe holds, so the writer has to finish partial writes while the reader drains.
  std::string data(1 << 20, 'x');
  // A letter that changes every 4096 bytes makes a lost or misplaced chunk show up.
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>('a' + (i / 4096) % 26);
  std::string received;
  std::thread reader([&] {
    char buffer[8192];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  Error err;
  {
    FdWriter writer(fds[1]);
    err = writer.Write(data);
  }
  ::close(fds[1]);
  // The reader sees end of file only once the write end is closed, so joining before that would
  // hang.
  reader.join();
  ::close(fds[0]);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(received, data);
}

TEST(FdWriterTest, ReportsAFailedWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  FdWriter writer(fds[1]);
  const Error err = writer.Write("lost");
  ::close(fds[0]);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), Sprintf("writing to file descriptor %d: Bad file descriptor", fds[1]));
}

TEST(StringWriterTest, CollectsAndDiscardWriterDropsEverything) {
  StringWriter out;
  EXPECT_FALSE(out.Write("a"));
  // The explicit length keeps the zero byte, which a bare literal would end at.
  EXPECT_FALSE(out.Write(std::string_view("b\0c", 3)));
  EXPECT_EQ(out.str(), std::string("ab\0c", 4));
  DiscardWriter discard;
  EXPECT_FALSE(discard.Write("anything"));
}

}  // namespace
}  // namespace kestro::diag
