#include "report_sdk/report/gzip.h"

#include <zlib.h>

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

}  // namespace

int GzipCompress(std::string_view input, std::string* output) {
  z_stream stream = {};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return -1;
  }
  SetInput(stream, input);
  const bool drained = Drain(stream, output, [&] { return deflate(&stream, Z_FINISH) != Z_STREAM_ERROR; });
  const bool ended = deflateEnd(&stream) == Z_OK;
  return drained && ended ? 1 : -1;
}

int GzipDecompress(std::string_view input, std::string* output) {
  z_stream stream = {};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return -1;
  SetInput(stream, input);
  // Running out of input is not a failure: a stream cut short gives what it holds.
  const bool drained = Drain(stream, output, [&] {
    const int result = inflate(&stream, Z_NO_FLUSH);
    return result != Z_NEED_DICT && result != Z_DATA_ERROR && result != Z_MEM_ERROR;
  });
  const bool ended = inflateEnd(&stream) == Z_OK;
  return drained && ended ? 0 : -1;
}
