#include "ui/png_chunks.h"

#include <zlib.h>

#include <cstdint>

namespace ui {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
constexpr size_t kChunkFrame = 12;  // length, type and check sum around a chunk's data
constexpr size_t kHeaderLength = 13;

uint32_t BigEndian32(std::string_view b, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(b[at + i]);
  return value;
}

struct Header {
  uint64_t width = 0;
  uint64_t height = 0;
  uint32_t depth = 0;
  uint32_t colour = 0;
  uint32_t interlace = 0;
};

Header ReadHeader(std::string_view data) {
  return {BigEndian32(data, 0), BigEndian32(data, 4), static_cast<uint8_t>(data[8]), static_cast<uint8_t>(data[9]),
          static_cast<uint8_t>(data[12])};
}

// The bytes of the filtered rows the header gives, each row led by its filter type, over the seven
// passes of an interlaced picture; none for a header the decoder refuses.
std::optional<uint64_t> RowBytes(const Header& h) {
  int channels = 0;
  bool depth_allowed = h.depth == 8 || h.depth == 16;
  switch (h.colour) {
    case 0:  // grey
      channels = 1;
      depth_allowed = depth_allowed || h.depth == 1 || h.depth == 2 || h.depth == 4;
      break;
    case 3:  // palette
      channels = 1;
      depth_allowed = h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8;
      break;
    case 2:  // RGB
      channels = 3;
      break;
    case 4:  // grey and alpha
      channels = 2;
      break;
    case 6:  // RGBA
      channels = 4;
      break;
    default:
      return std::nullopt;
  }
  // The decoder takes at most a million pixels a side, which keeps the products below in range.
  constexpr uint64_t kDecoderMaxSide = 1000000;
  if (!depth_allowed || h.interlace > 1 || h.width == 0 || h.height == 0 || h.width > kDecoderMaxSide ||
      h.height > kDecoderMaxSide) {
    return std::nullopt;
  }
  const uint64_t bits = channels * h.depth;
  auto rows = [bits](uint64_t width, uint64_t height) {
    return width == 0 || height == 0 ? 0 : height * (1 + (width * bits + 7) / 8);
  };
  if (h.interlace == 0) return rows(h.width, h.height);
  constexpr struct {
    uint64_t x, y, dx, dy;
  } kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& pass : kPasses) {
    const uint64_t width = h.width > pass.x ? (h.width - pass.x + pass.dx - 1) / pass.dx : 0;
    const uint64_t height = h.height > pass.y ? (h.height - pass.y + pass.dy - 1) / pass.dy : 0;
    total += rows(width, height);
  }
  return total;
}

// Inflates the image data as the decoder does, to the end of its stream or the first error (where
// the decoder stops too), counting the bytes that come out.
bool InflatesWithin(const std::vector<std::string_view>& data, uint64_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  unsigned char out[1 << 15];
  uint64_t total = 0;
  int status = Z_OK;
  for (std::string_view piece : data) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    do {
      stream.next_out = out;
      stream.avail_out = sizeof out;
      status = inflate(&stream, Z_NO_FLUSH);
      total += sizeof out - stream.avail_out;
    } while (status == Z_OK && stream.avail_out == 0 && total <= limit);
    // Z_BUF_ERROR: the piece is used up (or empty) and the stream goes on in the next.
    if (total > limit || (status != Z_OK && status != Z_BUF_ERROR)) break;
  }
  inflateEnd(&stream);
  return total <= limit;
}

}  // namespace

std::optional<std::vector<std::string_view>> PngStreamForDecoder(std::string_view b) {
  if (!b.starts_with(kSignature)) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::vector<std::string_view> image_data;  // the first run of IDAT chunks: the decoder reads no other
  std::optional<Header> header;
  bool in_image_data = false;
  size_t kept_from = 0;
  size_t at = kSignature.size();
  for (size_t chunks = 1;; ++chunks) {
    if (b.size() - at < kChunkFrame || chunks > kMaxPngChunks) return std::nullopt;
    const size_t length = BigEndian32(b, at);
    if (length > b.size() - at - kChunkFrame) return std::nullopt;
    const std::string_view type = b.substr(at + 4, 4);
    const std::string_view data = b.substr(at + 8, length);
    const size_t next = at + kChunkFrame + length;
    if (!header) {
      if (type != "IHDR" || length != kHeaderLength) return std::nullopt;
      header = ReadHeader(data);
    }
    const bool image_chunk = type == "IDAT";
    if (image_chunk && (image_data.empty() || in_image_data)) image_data.push_back(data);
    in_image_data = image_chunk;
    if (type == "zTXt" || type == "iTXt" || type == "iCCP") {
      if (at > kept_from) pieces.push_back(b.substr(kept_from, at - kept_from));
      kept_from = next;
    }
    at = next;
    if (type == "IEND") break;
  }
  pieces.push_back(b.substr(kept_from, at - kept_from));
  const std::optional<uint64_t> rows = RowBytes(*header);
  if (image_data.empty() || !rows || !InflatesWithin(image_data, *rows)) return std::nullopt;
  return pieces;
}

}  // namespace ui
