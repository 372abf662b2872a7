/*
 * Builds in-memory JPEG, PNG and BMP files shaped to make decoders work hard: progressive JPEGs
 * with many full refinement scans, PNGs with many chunks, large compressed text or long image
 * data, and RLE8 BMPs with one run per pixel. JPEG entropy-coded data goes through BitWriter,
 * which handles byte stuffing and padding. PNG chunks go through Chunk, which adds the length and
 * a zlib CRC, and compressed streams come from Deflated. FilledJpeg and EndOfLinesBmp start from
 * CostlyScansJpeg and PixelRunsBmp and splice filler into them.
 */
#include "tools/bench_pictures/worst_pictures.h"

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace bench_pictures {
namespace {

// Bits into entropy-coded bytes: a 0xFF is followed by a stuffed zero, the last byte padded with ones.
class BitWriter {
 public:
  // Writes the low `length` bits of `value`, most significant first, and flushes after every
  // eighth bit; a length of 0 writes nothing.
  void Put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      pending_ = pending_ << 1 | ((value >> i) & 1);
      if (++count_ == 8) Flush();
    }
  }
  // Pads with 1 bits only when a byte is partly filled, then moves the bytes out, so the writer is
  // spent afterwards.
  std::string Finish() {
    while (count_ != 0) Put(1, 1);
    return std::move(bytes_);
  }

 private:
  void Flush() {
    bytes_ += static_cast<char>(pending_);
    if (pending_ == 0xFF) bytes_ += '\0';
    pending_ = 0;
    count_ = 0;
  }
  std::string bytes_;
  uint32_t pending_ = 0;
  int count_ = 0;
};

// The 16-bit big-endian length counts its own two bytes plus the body, so the body must stay under
// 65534 bytes.
void Segment(std::string& jpeg, uint8_t marker, std::string_view body) {
  const size_t length = body.size() + 2;
  jpeg += {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  jpeg += body;
}

// End-of-band runs over `blocks` blocks: symbol r (a 4-bit code in the table below) and r bits give a
// run of 2^r to 2^(r+1) - 1 blocks.
void EndOfBandRuns(BitWriter& bits, long blocks) {
  while (blocks > 0) {
    // 32767 is the longest run symbol 14 can give (2^15 - 1). For example, 65536 blocks become
    // runs of 32767, 32767 and 2.
    const long run = blocks < 32767 ? blocks : 32767;
    int r = 0;
    while ((2L << r) <= run) ++r;
    bits.Put(r, 4);
    bits.Put(run - (1L << r), r);
    blocks -= run;
  }
}

void PutBig32(std::string& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

// The CRC covers the type and data but not the length field.
void Chunk(std::string& png, std::string_view type, std::string_view data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  std::string typed(type);
  typed += data;
  png += typed;
  PutBig32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

// The trailing zeros are fed in 1 MiB steps, so a 1 GiB tail is never held in memory at once; pump
// keeps calling deflate while it fills the whole output buffer.
std::string Deflated(std::string_view raw, size_t trailing_zeros, int level) {
  z_stream stream{};
  deflateInit(&stream, level);
  std::string out;
  const std::string zeros(1 << 20, '\0');
  auto pump = [&](std::string_view in, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    std::vector<char> buffer(1 << 20);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  pump(raw, Z_NO_FLUSH);
  for (size_t left = trailing_zeros; left > 0;) {
    const size_t step = left < zeros.size() ? left : zeros.size();
    pump(std::string_view(zeros).substr(0, step), Z_NO_FLUSH);
    left -= step;
  }
  pump({}, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// IHDR with bit depth 8, the given colour type (6 is RGBA, 2 is RGB) and compression, filter and
// interlace all 0.
std::string PngStart(int width, int height, uint8_t colour) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header, static_cast<uint32_t>(height));
  header += {'\x08', static_cast<char>(colour), '\0', '\0', '\0'};
  Chunk(png, "IHDR", header);
  return png;
}

}  // namespace

// For 3 components, scans 0 to 2 are DC firsts, 3 to 5 are AC firsts with Al 1, and every later
// scan is an AC refinement.
std::string CostlyScansJpeg(int width, int height, int components, int scans, bool restart_every_block) {
  std::string jpeg("\xFF\xD8", 2);
  Segment(jpeg, 0xDB, std::string(1, '\0') + std::string(64, '\1'));  // every quantizer 1
  std::string frame{'\x08', static_cast<char>(height >> 8), static_cast<char>(height),
                    static_cast<char>(width >> 8), static_cast<char>(width), static_cast<char>(components)};
  for (int c = 1; c <= components; ++c) frame += {static_cast<char>(c), '\x11', '\0'};
  Segment(jpeg, 0xC2, frame);
  // DC table 0: one code, "0", for a difference of 0. AC table 0: the 15 end-of-band run symbols,
  // 4-bit codes 0 to 14.
  std::string tables(1, '\x00');
  // DC table class 0, id 0: one code of length 1, symbol 0.
  tables += std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
  // AC table class 1, id 0: fifteen 4-bit codes whose symbols are r << 4, the end-of-band runs.
  tables += '\x10';
  tables += std::string(3, '\0') + std::string(1, '\x0F') + std::string(12, '\0');
  for (int r = 0; r < 15; ++r) tables += static_cast<char>(r << 4);
  Segment(jpeg, 0xC4, tables);
  // A restart interval of 1 puts a restart after every block.
  if (restart_every_block) Segment(jpeg, 0xDD, std::string("\0\1", 2));
  // Blocks are counted in whole 8-pixel units: 2048 x 2048 gives 256 x 256 = 65536.
  const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
  for (int n = 0; n < scans; ++n) {
    const int component = n % components + 1;
    const bool dc = n < components;
    const bool first_ac = !dc && n < 2 * components;
    const char approximation = dc ? '\x00' : first_ac ? '\x01' : '\x10';  // refinements: Ah 1, Al 0
    Segment(jpeg, 0xDA,
            std::string{'\x01', static_cast<char>(component), '\0', dc ? '\0' : '\x01', dc ? '\0' : '\x3F', approximation});
    if (!restart_every_block) {
      BitWriter bits;
      if (dc) {
        for (long i = 0; i < blocks; ++i) bits.Put(0, 1);
      } else {
        EndOfBandRuns(bits, blocks);
      }
      jpeg += bits.Finish();
      continue;
    }
    for (long i = 0; i < blocks; ++i) {
      BitWriter bits;
      if (dc) {
        bits.Put(0, 1);
      } else {
        EndOfBandRuns(bits, 1);
      }
      jpeg += bits.Finish();
      // Restart markers cycle through D0 to D7, and none follows the last block.
      if (i + 1 < blocks) jpeg += {'\xFF', static_cast<char>(0xD0 + (i & 7))};
    }
  }
  jpeg += "\xFF\xD9";
  return jpeg;
}

// Each row starts with filter byte 0 and holds gradients XORed with 3 bits of noise. For 2048 x
// 2048, the raw data is 2048 x 8193 bytes.
std::string PhotoLikePng(int width, int height) {
  std::string rows;
  rows.reserve(static_cast<size_t>(height) * (1 + 4 * static_cast<size_t>(width)));
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    rows += '\0';
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525 + 1013904223;
      const uint32_t noise = seed >> 29;
      rows += static_cast<char>(((x * 255) / width) ^ noise);
      rows += static_cast<char>(((y * 255) / height) ^ noise);
      rows += static_cast<char>((((x + y) * 127) / (width + height)) ^ noise);
      rows += '\xFF';
    }
  }
  std::string png = PngStart(width, height, 6);
  Chunk(png, "IDAT", Deflated(rows, 0, 6));
  Chunk(png, "IEND", "");
  return png;
}

std::string TextChunksPng(int chunks, size_t inflated) {
  std::string png = PngStart(1, 1, 2);
  // zTXt body: keyword, separator, compression method 0, then the deflated run of 'a's, which
  // level 9 shrinks greatly.
  const std::string text = std::string("Comment\0\0", 9) + Deflated(std::string(inflated, 'a'), 0, 9);
  for (int i = 0; i < chunks; ++i) Chunk(png, "zTXt", text);
  // Four zero bytes are the single row of a 1 x 1 RGB picture: a filter byte and three channels.
  Chunk(png, "IDAT", Deflated(std::string(4, '\0'), 0, 9));
  Chunk(png, "IEND", "");
  return png;
}

std::string TrailingDataPng(size_t trailing) {
  std::string png = PngStart(1, 1, 2);
  // The trailing zeros continue the same deflate stream past that row.
  Chunk(png, "IDAT", Deflated(std::string(4, '\0'), trailing, 9));
  Chunk(png, "IEND", "");
  return png;
}

std::string ManyChunksPng(size_t chunks) {
  std::string png = PngStart(1, 1, 2);
  std::string chunk;
  Chunk(chunk, "prVt", "");
  png.reserve(chunks * chunk.size() + 64);
  // Starting at 3 leaves room for IHDR, IDAT and IEND, so the file has `chunks` chunks, each empty
  // one 12 bytes.
  for (size_t i = 3; i < chunks; ++i) png += chunk;
  Chunk(png, "IDAT", Deflated(std::string(4, '\0'), 0, 9));
  Chunk(png, "IEND", "");
  return png;
}

std::string TinyImageChunksPng(size_t chunks) {
  std::string png = PngStart(1, 1, 2);
  size_t written = 2;  // IHDR and IEND
  // One deflated byte goes into each IDAT chunk; empty IDATs then pad the count to `chunks`,
  // including IHDR and IEND.
  for (char byte : Deflated(std::string(4, '\0'), 0, 9)) {
    Chunk(png, "IDAT", std::string(1, byte));
    ++written;
  }
  for (; written < chunks; ++written) Chunk(png, "IDAT", "");
  Chunk(png, "IEND", "");
  return png;
}

std::string FilledJpeg(size_t bytes, const std::string& filler) {
  std::string jpeg = CostlyScansJpeg(8, 8, 1, 2);
  std::string fill;
  fill.reserve(bytes + filler.size());
  while (fill.size() + filler.size() <= bytes) fill += filler;
  // Offset 2 puts the fill right after the start-of-image marker.
  jpeg.insert(2, fill);
  return jpeg;
}

std::string EndOfLinesBmp(int width, int height, size_t bytes) {
  std::string bmp = PixelRunsBmp(width, height);
  // Pixel data starts after the 14-byte file header, the 40-byte info header and the 256-entry
  // palette: offset 1078.
  const size_t pixels_at = 14 + 40 + 256 * 4;
  std::string codes;
  codes.reserve(bytes);
  while (codes.size() + 2 <= bytes) codes += std::string("\0\0", 2);
  bmp.replace(pixels_at, std::string::npos, codes + std::string("\0\1", 2));
  return bmp;
}

std::string PixelRunsBmp(int width, int height) {
  std::string runs;
  for (int y = 0; y < height; ++y) {
    // RLE8 run of one pixel whose index is x mod 256; a row costs 2 x width + 2 bytes.
    for (int x = 0; x < width; ++x) runs += {'\x01', static_cast<char>(x & 0xFF)};
    runs += std::string("\0\0", 2);
  }
  runs += std::string("\0\1", 2);
  constexpr size_t kPixelsAt = 14 + 40 + 256 * 4;
  std::string bmp(kPixelsAt, '\0');
  // Writes `count` little-endian bytes at `at`.
  auto put = [&bmp](size_t at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bmp[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  bmp.replace(0, 2, "BM");
  put(10, kPixelsAt, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(width), 4);
  put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, 8, 2);
  put(30, 1, 4);  // RLE8
  put(34, static_cast<uint32_t>(runs.size()), 4);
  // Grey palette: entry i has blue, green and red all equal to i.
  for (uint32_t i = 0; i < 256; ++i) put(54 + 4 * i, 0x010101 * i, 4);
  bmp += runs;
  // The total size is filled in last, once the runs are appended.
  put(2, static_cast<uint32_t>(bmp.size()), 4);
  return bmp;
}

}  // namespace bench_pictures
