// Pictures made for the picture bound tests: JPEGs written by the JPEG library with a scan script of
// the test's choosing, PNGs written chunk by chunk, run-length bitmaps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace picture_fixtures {

// A gradient of `components` (1 grey, 3 colour) written by the JPEG library at quality 95.
struct JpegOptions {
  int width = 64;
  int height = 64;
  int components = 3;
  enum class Scans { kBaseline, kSimpleProgression, kEveryBitAlone } scans = Scans::kSimpleProgression;
  // With kEveryBitAlone: the first `scan_count` scans of a progression that sends every coefficient of
  // every component a bit at a time (11 + 693 per component scans in all).
  int scan_count = 0;
  bool arithmetic = false;
  int restart_interval = 0;  // in blocks; 0 writes no restart markers
};
std::string EncodedJpeg(const JpegOptions& options);

// The gradient's pixel (0xRRGGBB) at x, y.
uint32_t GradientAt(int x, int y, int components);

struct PngChunk {
  std::string type;
  std::string data;
};
// A PNG of one opaque colour (0xRRGGBB, 8-bit RGB) with `before_data` chunks between IHDR and IDAT.
std::string SolidRgbPng(int width, int height, uint32_t color, const std::vector<PngChunk>& before_data = {});
// A PNG whose samples are all 0 (black, transparent where it has alpha): of `colour_type` (0 grey,
// 2 RGB, 4 grey and alpha, 6 RGBA) and `depth` bits a sample, interlaced or not, its zlib stream
// carrying `trailing_zeros` bytes after its rows.
std::string ZeroPng(int width, int height, int colour_type, int depth, bool interlaced, size_t trailing_zeros = 0);
// Compressed text, international text and colour profile chunks (each inflating to `inflated` bytes),
// and a plain text chunk.
std::vector<PngChunk> TextAndProfileChunks(size_t inflated);
// The types of the chunks of a PNG, in order.
std::vector<std::string> ChunkTypes(std::string_view png);

// An 8-bit (`four_bits` false: RLE8) or 4-bit (RLE4) run-length bitmap: a 16-colour grey palette
// (index i is grey 17 * i) and `runs` as its pixel data.
std::string RunLengthBmp(int width, int height, bool four_bits, std::string_view runs);

}  // namespace picture_fixtures
