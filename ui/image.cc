/*
 * Turns encoded bytes into shared cairo surfaces, checking the header's size, and a JPEG's scan
 * count, against the kit's bounds before any decoder runs. PNGs go to cairo, fed through a read
 * callback the pieces PngStreamForDecoder returns. JPEG, BMP and ICO go to SDL_image, whose result
 * is size-checked again and converted to premultiplied ARGB32. Two atomic counters record pictures
 * looked at and decoder runs.
 */
#include "ui/image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/log.h"
#include "ui/picture_header.h"
#include "ui/png_chunks.h"
#include "ui/sdl_library.h"

namespace ui {
namespace {

// The pieces of a PNG the decoder is to read, one after the other.
struct PngReader {
  std::vector<std::string_view> pieces;
  size_t piece = 0;
  size_t offset = 0;
};

// Cairo's read callback copies exactly `length` bytes, crossing piece boundaries, and fails the
// decode if the pieces run out first. With pieces of 8 and 5 bytes, a read of 10 takes 8 + 2, then
// a read of 3 takes the remaining 3.
cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  while (length > 0) {
    if (reader->piece == reader->pieces.size()) return CAIRO_STATUS_READ_ERROR;
    const std::string_view piece = reader->pieces[reader->piece];
    const size_t count = std::min<size_t>(length, piece.size() - reader->offset);
    std::memcpy(data, piece.data() + reader->offset, count);
    data += count;
    length -= count;
    reader->offset += count;
    if (reader->offset == piece.size()) {
      ++reader->piece;
      reader->offset = 0;
    }
  }
  return CAIRO_STATUS_SUCCESS;
}

// Straight-alpha RGBA pixels into cairo's premultiplied ARGB32.
const SdlFunctions& Fn() { return *Sdl(); }

Surface FromSdlSurface(SDL_Surface* picture) {
  SDL_Surface* rgba = Fn().SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_ARGB8888, 0);
  if (rgba == nullptr) return nullptr;
  Surface surface = NewSurface(rgba->w, rgba->h);
  // If the lock fails, the new surface is returned still transparent rather than null.
  if (surface != nullptr && Fn().SDL_LockSurface(rgba) == 0) {
    cairo_surface_flush(surface.get());
    unsigned char* out = cairo_image_surface_get_data(surface.get());
    const int out_stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < rgba->h; ++y) {
      // Each row is addressed through its own surface's stride, since either may be padded past
      // width * 4.
      const auto* in = reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(rgba->pixels) + y * rgba->pitch);
      auto* row = reinterpret_cast<uint32_t*>(out + y * out_stride);
      for (int x = 0; x < rgba->w; ++x) {
        const uint32_t p = in[x];
        const uint32_t a = p >> 24;
        auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
        // Each channel is scaled by alpha with rounding: a = 128 and c = 255 give (32640 + 127) /
        // 255 = 128.
        row[x] = a << 24 | mul((p >> 16) & 0xFF) << 16 | mul((p >> 8) & 0xFF) << 8 | mul(p & 0xFF);
      }
    }
    Fn().SDL_UnlockSurface(rgba);
    cairo_surface_mark_dirty(surface.get());
  }
  Fn().SDL_FreeSurface(rgba);
  return surface;
}

std::atomic<uint64_t> examined{0};
std::atomic<uint64_t> decoded{0};

// A size within the kit's bounds; one line in the log when it is not.
bool SizeAllowed(int64_t width, int64_t height) {
  const bool allowed = width <= kMaxPictureSide && height <= kMaxPictureSide &&
                       static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxPicturePixels;
  if (!allowed) TLOG("picture of {} x {} pixels refused", width, height);
  return allowed;
}

// A header within the kit's bounds: its size, and a JPEG's scans.
bool HeaderAllowed(const PictureHeader& header) {
  if (!SizeAllowed(header.width, header.height)) return false;
  if (header.scans <= kMaxJpegScans) return true;
  TLOG("picture of {} scans refused", header.scans);
  return false;
}

Surface DecodeWithSdl(std::string_view bytes, decltype(&::IMG_LoadJPG_RW) load) {
  // SDL_RWFromConstMem takes an int size, hence this bound.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  SDL_RWops* stream = Fn().SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (stream == nullptr) return nullptr;
  // Counted before the load, so a decoder that then fails still counts as having run.
  ++decoded;
  SDL_Surface* picture = load(stream);
  stream->close(stream);
  if (picture == nullptr) return nullptr;
  // The header was judged; a decoder that read another size is not trusted with a copy.
  const bool within = SizeAllowed(picture->w, picture->h);
  Surface surface = within ? FromSdlSurface(picture) : nullptr;
  Fn().SDL_FreeSurface(picture);
  return surface;
}

}  // namespace

Surface AdoptSurface(cairo_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return Surface(surface, cairo_surface_destroy);
}

Surface NewSurface(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  return AdoptSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

Surface DecodePng(std::string_view bytes) {
  ++examined;
  const std::optional<PictureHeader> header = ReadPictureHeader(bytes);
  if (!header || header->format != PictureFormat::kPng || !SizeAllowed(header->width, header->height)) return nullptr;
  std::optional<std::vector<std::string_view>> pieces = PngStreamForDecoder(bytes);
  if (!pieces) return nullptr;
  PngReader reader{std::move(*pieces)};
  ++decoded;
  return AdoptSurface(cairo_image_surface_create_from_png_stream(ReadPng, &reader));
}

Surface DecodePicture(std::string_view bytes) {
  const std::optional<PictureHeader> header = ReadPictureHeader(bytes);
  // PNGs go to DecodePng, which counts them itself, so each picture is counted once.
  if (header && header->format == PictureFormat::kPng) return DecodePng(bytes);
  ++examined;
  if (!header || !HeaderAllowed(*header)) return nullptr;
  const SdlImageDecoders* decoders = SdlImage();
  // Without the SDL_image decoders, only PNGs can be decoded.
  if (decoders == nullptr) return nullptr;
  switch (header->format) {
    case PictureFormat::kJpeg:
      return DecodeWithSdl(bytes, decoders->jpeg);
    case PictureFormat::kBmp:
      return DecodeWithSdl(bytes, decoders->bmp);
    case PictureFormat::kIco:
      return DecodeWithSdl(bytes, decoders->ico);
    case PictureFormat::kPng:
      break;
  }
  return nullptr;
}

DecodeCounts DecodeCountsForTesting() { return {examined.load(), decoded.load()}; }

}  // namespace ui
