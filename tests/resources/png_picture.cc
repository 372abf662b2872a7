/*
 * Decodes PNG bytes through cairo into a flat list of 32-bit pixels, compares two such pictures
 * channel by channel, and reads whole files as bytes. DecodePng feeds cairo from a string_view
 * that its read callback consumes front to back. LargestChannelDifference then works on the pixel
 * vectors that DecodePng fills.
 */
#include "tests/resources/png_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace resources_test {

std::optional<PngPicture> DecodePng(std::string_view bytes) {
  struct Reader {
    std::string_view rest;
  } reader{bytes};
  auto read = [](void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // A short read fails the whole decode instead of padding, and cairo then reports an error
    // status on the surface.
    if (r->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->rest.data(), length);
    r->rest.remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
  std::optional<PngPicture> picture;
  // Only the two 32-bit formats have four-byte pixels that the row loop below can index as
  // uint32_t, so any other format yields no picture.
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
      (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24)) {
    picture.emplace();
    picture->width = cairo_image_surface_get_width(surface);
    picture->height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < picture->height; ++y) {
      // Rows are stride bytes apart, and stride may exceed width * 4, so each row is addressed
      // from its own offset.
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < picture->width; ++x) {
        // RGB24 leaves the top byte unused, so it is forced to 0xff to mark the pixel opaque:
        // 0x00123456 becomes 0xff123456.
        picture->pixels.push_back(format == CAIRO_FORMAT_RGB24 ? row[x] | 0xff000000u : row[x]);
      }
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

int LargestChannelDifference(const PngPicture& a, const PngPicture& b) {
  int largest = 0;
  // Pixels are compared only up to the shorter list, so callers check that the sizes match first.
  for (size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int ca = (a.pixels[i] >> shift) & 0xff;
      const int cb = (b.pixels[i] >> shift) & 0xff;
      largest = std::max(largest, std::abs(ca - cb));
    }
  }
  return largest;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace resources_test
