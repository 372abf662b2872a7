#include "ui/image.h"


#include <cstring>

#include "ui/sdl_library.h"

namespace ui {
namespace {

struct PngReader {
  std::string_view bytes;
  size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes.data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

bool IsPng(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

uint32_t BigEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// A picture's size as its PNG header gives it, before anything is decoded: a small file can claim
// a size that would take gigabytes to decode.
bool PngSizeAllowed(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return false;
  const uint32_t width = BigEndian32(bytes, 16);
  const uint32_t height = BigEndian32(bytes, 20);
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

// Straight-alpha RGBA pixels into cairo's premultiplied ARGB32.
const SdlFunctions& Fn() { return *Sdl(); }

Surface FromSdlSurface(SDL_Surface* picture) {
  SDL_Surface* rgba = Fn().SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_ARGB8888, 0);
  if (rgba == nullptr) return nullptr;
  Surface surface = NewSurface(rgba->w, rgba->h);
  if (surface != nullptr && Fn().SDL_LockSurface(rgba) == 0) {
    cairo_surface_flush(surface.get());
    unsigned char* out = cairo_image_surface_get_data(surface.get());
    const int out_stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < rgba->h; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(rgba->pixels) + y * rgba->pitch);
      auto* row = reinterpret_cast<uint32_t*>(out + y * out_stride);
      for (int x = 0; x < rgba->w; ++x) {
        const uint32_t p = in[x];
        const uint32_t a = p >> 24;
        auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
        row[x] = a << 24 | mul((p >> 16) & 0xFF) << 16 | mul((p >> 8) & 0xFF) << 8 | mul(p & 0xFF);
      }
    }
    Fn().SDL_UnlockSurface(rgba);
    cairo_surface_mark_dirty(surface.get());
  }
  Fn().SDL_FreeSurface(rgba);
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
  if (!IsPng(bytes) || !PngSizeAllowed(bytes)) return nullptr;
  PngReader reader{bytes};
  return AdoptSurface(cairo_image_surface_create_from_png_stream(ReadPng, &reader));
}

Surface DecodePicture(std::string_view bytes) {
  if (IsPng(bytes)) return DecodePng(bytes);
  const auto load = SdlImageLoader();
  if (load == nullptr) return nullptr;
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  SDL_RWops* stream = Fn().SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (stream == nullptr) return nullptr;
  SDL_Surface* picture = load(stream, 1);
  if (picture == nullptr) return nullptr;
  Surface surface = picture->w <= static_cast<int>(kMaxPictureSide) && picture->h <= static_cast<int>(kMaxPictureSide)
                        ? FromSdlSurface(picture)
                        : nullptr;
  Fn().SDL_FreeSurface(picture);
  return surface;
}

}  // namespace ui
