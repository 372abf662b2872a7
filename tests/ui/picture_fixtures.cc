/*
 * Builds picture byte strings for tests: JPEGs through libjpeg with a chosen scan script, PNGs
 * assembled chunk by chunk with zlib deflate and CRC-32, and BMPs whose pixel data is run-length
 * runs supplied by the caller. EncodedJpeg fills a pixel buffer from GradientAt, builds a scan
 * script with EveryBitAlone when asked, and hands both to Compress, which routes library errors
 * through JumpOnFailure back to its setjmp point. The PNG builders write the signature, then IHDR,
 * any extra chunks, IDAT from Deflated and IEND, each through AppendChunk. ChunkTypes walks such
 * bytes back into their chunk types.
 */
#include "tests/ui/picture_fixtures.h"

#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

// After <cstdio>: the JPEG library's header uses FILE without including it.
#include <jpeglib.h>

namespace picture_fixtures {
namespace {

// Appends the most significant byte first, as PNG lengths, sizes and CRCs are stored; 0x0102
// becomes 00 00 01 02.
void PutBig32(std::string& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}
// Overwrites `count` bytes least significant first, as BMP headers store them; the string must
// already reach at + count.
void PutLittleAt(std::string& bytes, size_t at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Each script entry is components in scan, component indexes, Ss, Se, Ah, Al: a DC first scan at
// Al 10 and ten refinements, then for every coefficient 1..63 of every component a first scan and
// ten refinements, so 11 + 693 scans per component.
std::vector<jpeg_scan_info> EveryBitAlone(int components, int count) {
  std::vector<jpeg_scan_info> script;
  jpeg_scan_info dc{components, {0, 1, 2, 3}, 0, 0, 0, 10};
  script.push_back(dc);
  for (int ah = 10; ah >= 1; --ah) script.push_back({components, {0, 1, 2, 3}, 0, 0, ah, ah - 1});
  for (int k = 1; k < 64; ++k) {
    for (int c = 0; c < components; ++c) {
      script.push_back({1, {c}, k, k, 0, 10});
      for (int ah = 10; ah >= 1; --ah) script.push_back({1, {c}, k, k, ah, ah - 1});
    }
  }
  // A count beyond the script records a test failure but keeps the whole script; a count of 0
  // empties it, and Compress then keeps the library's own scans.
  EXPECT_LE(count, static_cast<int>(script.size()));
  script.resize(std::min<size_t>(script.size(), count));
  return script;
}

// The error manager must stay the first member so the pointer the library passes back can be cast
// to reach `jump`.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Stands in for the library's error_exit, which must not return: the message becomes a non-fatal
// test failure, then control jumps back into Compress.
[[noreturn]] void JumpOnFailure(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  ADD_FAILURE() << "the JPEG library refused the fixture: " << message;
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// Only plain data lives between setjmp and a jump back to it.
bool Compress(const JpegOptions& options, const std::vector<jpeg_scan_info>& script,
              const std::vector<unsigned char>& pixels, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct info{};
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JumpOnFailure;
  // A nonzero return means JumpOnFailure came back here; the library state is destroyed and any
  // buffer already in *out is left for the caller to free.
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(options.width);
  info.image_height = static_cast<JDIMENSION>(options.height);
  info.input_components = options.components;
  info.in_color_space = options.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Defaults depend on in_color_space, so they come after it and before quality, progression and
  // the script, which override them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (options.scans == JpegOptions::Scans::kSimpleProgression) jpeg_simple_progression(&info);
  // Set after simple progression so a caller's script wins; the vector must outlive
  // jpeg_finish_compress, which it does as the caller's argument.
  if (!script.empty()) {
    info.scan_info = script.data();
    info.num_scans = static_cast<int>(script.size());
  }
  info.arith_code = options.arithmetic ? TRUE : FALSE;
  info.restart_interval = static_cast<unsigned int>(options.restart_interval);
  jpeg_start_compress(&info, TRUE);
  // Bytes per input row; a 64-wide RGB picture gives 192, so row y starts at y * 192.
  const size_t stride = static_cast<size_t>(options.width) * options.components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// Returns a zlib stream of `raw` then `trailing_zeros` zero bytes, or an empty string if deflate
// cannot start.
std::string Deflated(std::string_view raw, size_t trailing_zeros) {
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) return {};
  std::string out;
  const std::string zeros(1 << 16, '\0');
  auto pump = [&](std::string_view in, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    char buffer[1 << 14];
    // A completely filled buffer means deflate may hold more output, so it is drained until some
    // room is left.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  pump(raw, Z_NO_FLUSH);
  // Zeros go in 64 KiB pieces with no buffer of the full size; 150000 gives 65536, 65536 and
  // 18928.
  for (size_t left = trailing_zeros; left > 0; left -= std::min(left, zeros.size())) {
    pump(std::string_view(zeros).substr(0, std::min(left, zeros.size())), Z_NO_FLUSH);
  }
  pump({}, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// The length counts only the data, while the CRC covers type and data.
void AppendChunk(std::string& png, const PngChunk& chunk) {
  PutBig32(png, static_cast<uint32_t>(chunk.data.size()));
  const std::string typed = chunk.type + chunk.data;
  png += typed;
  PutBig32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

}  // namespace

// Grey repeats (x + y) * 2 mod 256 in all three bytes; colour is R x * 4, G y * 4, B (x + y) * 2,
// each mod 256, so x 10, y 70 gives 0x2818A0.
uint32_t GradientAt(int x, int y, int components) {
  if (components == 1) {
    const uint32_t grey = ((x + y) * 2) & 0xFF;
    return grey << 16 | grey << 8 | grey;
  }
  return ((x * 4) & 0xFF) << 16 | ((y * 4) & 0xFF) << 8 | (((x + y) * 2) & 0xFF);
}

std::string EncodedJpeg(const JpegOptions& options) {
  std::vector<unsigned char> pixels;
  for (int y = 0; y < options.height; ++y) {
    for (int x = 0; x < options.width; ++x) {
      const uint32_t rgb = GradientAt(x, y, options.components);
      if (options.components == 1) {
        // The low byte is the grey level itself.
        pixels.push_back(rgb & 0xFF);
      } else {
        pixels.insert(pixels.end(), {static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
                                     static_cast<unsigned char>(rgb)});
      }
    }
  }
  std::vector<jpeg_scan_info> script;
  if (options.scans == JpegOptions::Scans::kEveryBitAlone) script = EveryBitAlone(options.components, options.scan_count);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool written = Compress(options, script, pixels, &out, &size);
  // The buffer jpeg_mem_dest allocated is freed whether or not compression finished; failure
  // yields an empty string.
  std::string bytes = written ? std::string(reinterpret_cast<const char*>(out), size) : std::string();
  std::free(out);
  return bytes;
}

std::string SolidRgbPng(int width, int height, uint32_t color, const std::vector<PngChunk>& before_data) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, not interlaced
  AppendChunk(png, {"IHDR", header});
  for (const PngChunk& chunk : before_data) AppendChunk(png, chunk);
  // Each row is filter byte 0 then `width` RGB triples, 1 + 3 * width bytes.
  std::string row(1, '\0');  // filter type none
  for (int x = 0; x < width; ++x) {
    row += static_cast<char>(color >> 16);
    row += static_cast<char>(color >> 8);
    row += static_cast<char>(color);
  }
  std::string rows;
  for (int y = 0; y < height; ++y) rows += row;
  AppendChunk(png, {"IDAT", Deflated(rows, 0)});
  AppendChunk(png, {"IEND", ""});
  return png;
}

std::string ZeroPng(int width, int height, int colour_type, int depth, bool interlaced, size_t trailing_zeros) {
  // Colour types 2, 4 and 6 have 3, 2 and 4 channels; any other value counts as one.
  const int channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
  const size_t bits = static_cast<size_t>(channels) * depth;
  struct Pass {
    int x, y, dx, dy;
  };
  // Adam7 passes as start x, start y, step x, step y; without interlacing one pass covers every
  // pixel.
  const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                             : std::vector<Pass>{{0, 0, 1, 1}};
  size_t size = 0;
  for (const Pass& pass : passes) {
    // Rounds up the pixels the pass holds; width 10 with pass {4, 0, 8, 8} gives (10 - 4 + 7) / 8
    // = 1 column.
    const int columns = width > pass.x ? (width - pass.x + pass.dx - 1) / pass.dx : 0;
    const int rows = height > pass.y ? (height - pass.y + pass.dy - 1) / pass.dy : 0;
    // Each row is one filter byte plus its bits rounded up to bytes; 10 one-bit grey columns give
    // 1 + 2 = 3 bytes, and an empty pass adds none.
    if (columns > 0 && rows > 0) size += static_cast<size_t>(rows) * (1 + (columns * bits + 7) / 8);
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header, static_cast<uint32_t>(height));
  header += {static_cast<char>(depth), static_cast<char>(colour_type), '\0', '\0', static_cast<char>(interlaced ? 1 : 0)};
  AppendChunk(png, {"IHDR", header});
  // Zero filter bytes select no filter, so every sample decodes to 0.
  AppendChunk(png, {"IDAT", Deflated(std::string(size, '\0'), trailing_zeros)});
  AppendChunk(png, {"IEND", ""});
  return png;
}

std::vector<PngChunk> TextAndProfileChunks(size_t inflated) {
  // Headers are keyword, NUL and compression method 0; iTXt adds compression flag 1, method 0 and
  // empty language and translated keyword, each NUL-ended.
  const std::string text = Deflated(std::string(inflated, 'a'), 0);
  return {
      {"iCCP", std::string("profile\0\0", 9) + text},
      {"tEXt", std::string("Title\0a picture", 15)},
      {"zTXt", std::string("Comment\0\0", 9) + text},
      {"iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + text},
  };
}

// Starts past the 8-byte signature; each chunk takes 12 bytes of length, type and CRC plus its
// data, and fewer than 12 remaining bytes end the walk.
std::vector<std::string> ChunkTypes(std::string_view png) {
  std::vector<std::string> types;
  for (size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[at + i])); };
    const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    types.emplace_back(png.substr(at + 4, 4));
    at += 12 + static_cast<size_t>(length);
  }
  return types;
}

// Pixels start after the 14-byte file header, 40-byte info header and 16 four-byte palette
// entries, at 118; compression is 1 for RLE8 and 2 for RLE4, and the image size is the runs'
// length.
std::string RunLengthBmp(int width, int height, bool four_bits, std::string_view runs) {
  constexpr size_t kPixelsAt = 14 + 40 + 16 * 4;
  std::string bmp(kPixelsAt, '\0');
  bmp.replace(0, 2, "BM");
  PutLittleAt(bmp, 10, kPixelsAt, 4);
  PutLittleAt(bmp, 14, 40, 4);
  PutLittleAt(bmp, 18, static_cast<uint32_t>(width), 4);
  PutLittleAt(bmp, 22, static_cast<uint32_t>(height), 4);
  PutLittleAt(bmp, 26, 1, 2);
  PutLittleAt(bmp, 28, four_bits ? 4 : 8, 2);
  PutLittleAt(bmp, 30, four_bits ? 2 : 1, 4);
  PutLittleAt(bmp, 34, static_cast<uint32_t>(runs.size()), 4);
  PutLittleAt(bmp, 46, 16, 4);
  // Entry i is 0x111111 * i, so index 15 is white.
  for (uint32_t i = 0; i < 16; ++i) PutLittleAt(bmp, 54 + 4 * i, 0x111111 * i, 4);
  bmp += runs;
  // The file size is written last, once the runs are appended.
  PutLittleAt(bmp, 2, static_cast<uint32_t>(bmp.size()), 4);
  return bmp;
}

}  // namespace picture_fixtures
