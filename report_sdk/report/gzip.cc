#include "report_sdk/report/gzip.h"

#include <zlib.h>

namespace report_sdk {

namespace {

constexpr int kGzipWindowBits = 31;  // a 32 KiB window with the gzip header and trailer
constexpr size_t kChunk = 16384;

void SetInput(z_stream& stream, std::string_view input) {
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
}

// Runs `step` over 16 KiB output areas, appending what each produced, until a step leaves room
// unused; false as soon as a step fails.
template <typename Step>
bool Drain(z_stream& stream, std::string* output, Step step) {
  unsigned char chunk[kChunk];
  do {
    stream.next_out = chunk;
    stream.avail_out = kChunk;
    if (!step()) return false;
    output->append(reinterpret_cast<char*>(chunk), kChunk - stream.avail_out);
  } while (stream.avail_out == 0);
  return true;
}

// A thread's deflate state, made once and reset for each stream: a fresh one costs a quarter of a
// megabyte of new pages, which every report used to pay on its own thread.
class Deflater {
 public:
  Deflater() {
    made_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (made_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The state, ready for a new stream; null when it cannot be made.
  z_stream* Fresh() {
    if (!made_ || deflateReset(&stream_) != Z_OK) return nullptr;
    return &stream_;
  }

 private:
  z_stream stream_ = {};
  bool made_ = false;
};

}  // namespace

int GzipCompress(std::string_view input, std::string* output) {
  thread_local Deflater deflater;
  z_stream* stream = deflater.Fresh();
  if (!stream) return -1;
  SetInput(*stream, input);
  int result = Z_OK;
  const bool drained = Drain(*stream, output, [&] {
    result = deflate(stream, Z_FINISH);
    return result != Z_STREAM_ERROR;
  });
  return drained && result == Z_STREAM_END ? 1 : -1;
}

namespace {

int Inflate(std::string_view input, std::string* output, bool whole) {
  z_stream stream = {};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return -1;
  SetInput(stream, input);
  int result = Z_OK;
  const bool drained = Drain(stream, output, [&] {
    result = inflate(&stream, Z_NO_FLUSH);
    return result != Z_NEED_DICT && result != Z_DATA_ERROR && result != Z_MEM_ERROR;
  });
  const bool freed = inflateEnd(&stream) == Z_OK;
  return drained && freed && (!whole || result == Z_STREAM_END) ? 0 : -1;
}

}  // namespace

// Running out of input is not a failure here: a stream cut short gives what it holds.
int GzipDecompress(std::string_view input, std::string* output) { return Inflate(input, output, false); }

int GzipDecompressWhole(std::string_view input, std::string* output) { return Inflate(input, output, true); }

}  // namespace report_sdk
