/*
 * Feeds input through one zlib deflate stream and passes the compressed bytes on to another
 * writer. Write hands zlib slices of the caller's data and Finish hands it none; both then call
 * Pump, which drains the output through a stack buffer. Finish must come last, because zlib emits
 * the gzip trailer only under Z_FINISH.
 */
#include "common/resource/internal/gzip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace kestro::resource::internal {

struct GzipWriter::State {
  explicit State(Writer& w) : out(w) {
    // 15 window bits, +16 for the gzip wrapper (whose header zlib writes with a zero time).
    ok = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
         Z_OK;
  }
  ~State() {
    if (ok) deflateEnd(&stream);
  }

  // Runs deflate over the pending input with `flush`, writing all output.
  Error Pump(int flush) {
    std::array<unsigned char, 64 * 1024> buffer;
    while (true) {
      stream.next_out = buffer.data();
      stream.avail_out = buffer.size();
      const int status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) return NewError("gzip: compression failed");
      const size_t produced = buffer.size() - stream.avail_out;
      if (produced > 0) {
        const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), produced);
        if (Error err = out.Write(bytes)) return err;
      }
      // Room left in the buffer means that deflate has taken all its input. A full buffer may hide
      // more output, so the loop goes round again; if nothing was left, deflate returns
      // Z_BUF_ERROR, which is harmless, and avail_out stays at 65536.
      if (flush == Z_FINISH ? status == Z_STREAM_END : stream.avail_out != 0) return {};
    }
  }

  // Not owned: it must outlive the GzipWriter.
  Writer& out;
  z_stream stream{};
  bool ok = false;
};

GzipWriter::GzipWriter(Writer& out) : state_(std::make_unique<State>(out)) {}
GzipWriter::~GzipWriter() = default;

Error GzipWriter::Write(std::string_view data) {
  if (!state_->ok) return NewError("gzip: compressor unavailable");
  // zlib takes at most 4 GiB per call.
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    state_->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    state_->stream.avail_in = static_cast<uInt>(n);
    if (Error err = state_->Pump(Z_NO_FLUSH)) return err;
    data.remove_prefix(n);
  }
  return {};
}

Error GzipWriter::Finish() {
  if (!state_->ok) return NewError("gzip: compressor unavailable");
  state_->stream.next_in = nullptr;
  state_->stream.avail_in = 0;
  return state_->Pump(Z_FINISH);
}

}  // namespace kestro::resource::internal
