// A gzip compressor in front of a writer.
#ifndef KESTRO_COMMON_RESOURCE_INTERNAL_GZIP_WRITER_H_
#define KESTRO_COMMON_RESOURCE_INTERNAL_GZIP_WRITER_H_

#include <memory>
#include <string_view>

#include "common/resource/blob.h"
#include "kestro_assets_export.h"

namespace kestro::resource::internal {

// Compresses what it is given at the default level and writes the gzip stream to `out`. The gzip
// header carries no name and no time, so the same input gives the same bytes.
class KESTRO_ASSETS_EXPORT GzipWriter final : public Writer {
 public:
  explicit GzipWriter(Writer& out);
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  Error Write(std::string_view data) override;
  // Ends the stream (the rest of the compressed data and the trailer). Call it once, last.
  [[nodiscard]] Error Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestro::resource::internal

#endif  // KESTRO_COMMON_RESOURCE_INTERNAL_GZIP_WRITER_H_
