/*
 * Checks that a blob closes its stream exactly once, whether asked to or just dropped, and that
 * files are streamed while other streams are buffered up front. A stub stream reports its closes
 * through a counter in the test, which can still be read after the blob has destroyed the stub.
 */
#include "common/resource/blob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/resource/testing/temp_dir.h"

namespace kestro::resource {
namespace {

using ::testing::StartsWith;

// A stream that counts its closes.
class CountingReader final : public ReadCloser {
 public:
  explicit CountingReader(int* closes) : closes_(closes) {}
  Result<size_t> Read(std::span<char> buffer) override { return inner_.Read(buffer); }
  Error Close() override {
    ++*closes_;
    return {};
  }

 private:
  StringReader inner_{"streamed"};
  int* closes_;
};

TEST(BlobTest, ClosesItsStreamOnce) {
  int closes = 0;
  {
    Blob blob(std::make_unique<CountingReader>(&closes), 8);
    // An `Error` converts to true on failure, so false means the close succeeded.
    EXPECT_FALSE(blob.Close());
    EXPECT_FALSE(blob.Close());
    EXPECT_FALSE(blob.Read(std::span<char>()).ok());  // read after close
  }
  EXPECT_EQ(closes, 1);
  { Blob dropped(std::make_unique<CountingReader>(&closes), 8); }
  // The counter carries over from the first block: 1 plus the close by the destructor.
  EXPECT_EQ(closes, 2);
}

TEST(BlobTest, NewReadCloserBlobStreamsFilesAndBuffersTheRest) {
  testing::TempDir dir;
  Result<std::unique_ptr<File>> file = File::Open(dir.WriteFile("f", "file bytes"));
  ASSERT_TRUE(file.ok());
  Result<Blob> from_file = NewReadCloserBlob(std::move(*file));
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_file->Size(), 10);
  EXPECT_EQ(*ReadAll(*from_file), "file bytes");

  int closes = 0;
  Result<Blob> from_stream = NewReadCloserBlob(std::make_unique<CountingReader>(&closes));
  ASSERT_TRUE(from_stream.ok());
  EXPECT_EQ(closes, 1);  // read into memory and closed at once
  EXPECT_EQ(from_stream->Size(), 8);
  EXPECT_EQ(*ReadAll(*from_stream), "streamed");
}

TEST(FileTest, OpenFailureNamesThePath) {
  Result<std::unique_ptr<File>> file = File::Open("/nonexistent/kestro");
  ASSERT_FALSE(file.ok());
  // Only the prefix is compared, because the rest is the system's own error text.
  EXPECT_THAT(file.error().Message(), StartsWith("open /nonexistent/kestro: "));
}

}  // namespace
}  // namespace kestro::resource
