#include "tools/skin_art/ico.h"

#include <cstdint>

namespace skin_art {
namespace {

void PutU8(std::string& out, uint32_t v) { out.push_back(static_cast<char>(v & 0xff)); }
void PutU16(std::string& out, uint32_t v) {
  PutU8(out, v);
  PutU8(out, v >> 8);
}
void PutU32(std::string& out, uint32_t v) {
  PutU16(out, v & 0xffff);
  PutU16(out, v >> 16);
}

// BITMAPINFOHEADER (its height counts the colour rows and the mask rows), the colours bottom row
// first as straight (not premultiplied) BGRA, then the mask: a bit set where nothing is drawn.
std::string BitmapImage(const Canvas& canvas) {
  cairo_surface_flush(canvas.surface());
  const int size = canvas.width();
  const int stride = cairo_image_surface_get_stride(canvas.surface());
  const unsigned char* data = cairo_image_surface_get_data(canvas.surface());
  const int mask_stride = ((size + 31) / 32) * 4;

  std::string out;
  PutU32(out, 40);
  PutU32(out, size);
  PutU32(out, size * 2);
  PutU16(out, 1);   // planes
  PutU16(out, 32);  // bits per pixel
  PutU32(out, 0);   // no compression
  PutU32(out, size * size * 4 + mask_stride * size);
  for (int i = 0; i < 4; ++i) PutU32(out, 0);  // resolution and palette: unused

  std::string mask;
  for (int y = size - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    std::string mask_row(mask_stride, '\0');
    for (int x = 0; x < size; ++x) {
      const uint32_t pixel = row[x];  // premultiplied ARGB in native order
      const uint32_t a = pixel >> 24;
      auto straight = [a](uint32_t c) { return a == 0 ? 0 : (c * 255 + a / 2) / a; };
      PutU8(out, straight(pixel & 0xff));
      PutU8(out, straight((pixel >> 8) & 0xff));
      PutU8(out, straight((pixel >> 16) & 0xff));
      PutU8(out, a);
      if (a == 0) mask_row[x / 8] = static_cast<char>(mask_row[x / 8] | (0x80 >> (x % 8)));
    }
    mask += mask_row;
  }
  return out + mask;
}

}  // namespace

std::string IcoBytes(const std::vector<const Canvas*>& images) {
  std::string header;
  PutU16(header, 0);  // reserved
  PutU16(header, 1);  // an icon, not a cursor
  PutU16(header, static_cast<uint32_t>(images.size()));
  std::string bodies;
  const uint32_t first_offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const Canvas* image : images) {
    const std::string body = BitmapImage(*image);
    PutU8(header, image->width() >= 256 ? 0 : image->width());  // 0 stands for 256
    PutU8(header, image->height() >= 256 ? 0 : image->height());
    PutU8(header, 0);  // colours in a palette: none
    PutU8(header, 0);
    PutU16(header, 1);
    PutU16(header, 32);
    PutU32(header, static_cast<uint32_t>(body.size()));
    PutU32(header, first_offset + static_cast<uint32_t>(bodies.size()));
    bodies += body;
  }
  return header + bodies;
}

}  // namespace skin_art
