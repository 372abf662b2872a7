/*
 * Builds the inputs and readbacks the UI tests share: in-memory skin zips made with libzip,
 * solid-colour PNGs drawn with cairo, source-tree files read whole, and pixel and ink-box readers
 * over cairo image surfaces. BoxSkinEntries combines SourceFile and SolidPng into an Entries list,
 * which HeadlessRoot packs with MakeZip and installs through UseSkinArchive for its own lifetime.
 * Its destructor installs an empty archive again. RenderSkin parses, arranges and paints a skin
 * without any window, and InkBox scans a surface with PixelAt.
 */
#include "tests/ui/ui_test_support.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "ui/frame_painter.h"
#include "ui/skin.h"
#include "ui/skin_archive.h"

namespace ui {
// Lets gtest print a Rect in failure messages as "{x,y wxh}", e.g. "{0,30 200x70}".
void PrintTo(const Rect& rect, std::ostream* out) {
  *out << "{" << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height << "}";
}
}  // namespace ui

namespace ui_test {

ui::Surface RenderSkin(const std::string& xml) {
  ui::Skin skin = ui::ParseSkin(xml, "render.xml");
  // The root is placed over the full frame size from the origin, so painting onto a surface of
  // exactly that size sees every control at its arranged position.
  skin.root->Arrange({0, 0, skin.frame.size.width, skin.frame.size.height});
  ui::Surface surface = ui::NewSurface(skin.frame.size.width, skin.frame.size.height);
  ui::PaintFrame(surface.get(), skin.frame, *skin.root);
  return surface;
}

std::string MakeZip(const Entries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty growable buffer source. zip_source_keep adds a reference so the source outlives
  // zip_close, which drops the archive's reference, and the written bytes can still be read back.
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  // ZIP_TRUNCATE starts from an empty archive rather than reading one from the empty buffer.
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    // With freep 0 the bytes are neither copied nor freed here; libzip reads them at zip_close, so
    // `entries` must stay alive until then, which holds for the whole call.
    zip_source_t* entry = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    // Names are stored flagged as UTF-8.
    EXPECT_GE(zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8), 0);
  }
  // The entries are only compressed and written into `out` here.
  EXPECT_EQ(zip_close(archive), 0);
  std::string zip;
  // The source is reopened for reading; its length is found by seeking to the end, then all of it
  // is read from the start in one read.
  EXPECT_EQ(zip_source_open(out), 0);
  zip_source_seek(out, 0, SEEK_END);
  zip.resize(static_cast<size_t>(zip_source_tell(out)));
  zip_source_seek(out, 0, SEEK_SET);
  EXPECT_EQ(zip_source_read(out, zip.data(), zip.size()), static_cast<zip_int64_t>(zip.size()));
  zip_source_close(out);
  // Drops the reference taken by zip_source_keep, freeing the buffer.
  zip_source_free(out);
  zip_error_fini(&error);
  return zip;
}

std::string SolidPng(int width, int height, uint32_t color) {
  ui::Surface surface = ui::NewSurface(width, height);
  cairo_t* cr = cairo_create(surface.get());
  // Channels come from 0xAARRGGBB, e.g. 0xFF00AA00 gives red 0, green 170/255, blue 0 and alpha 1.
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        (color >> 24) / 255.0);
  // SOURCE replaces pixels instead of blending, so even a translucent colour is stored as given.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface.get(),
      [](void* closure, const unsigned char* data, unsigned int length) {
        // Each chunk cairo writes is appended to the string passed as the closure.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  return png;
}

std::string SourceFile(const std::string& relative) {
  // A missing file fails the test through the EXPECT below but still returns, with an empty
  // string.
  std::ifstream in(std::string(TESSARO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Entries BoxSkinEntries() {
  Entries entries{
      {"velmor_install_messagebox.xml", SourceFile("resources/skin/velmor_install_messagebox.xml")},
      {"velmor_install_feedback_box.xml", SourceFile("resources/skin/velmor_install_feedback_box.xml")}};
  // Each picture gets its own opaque colour: adding 0x00140A06 eight times from 0xFF2A2D36 ends at
  // 0xFFB67360, with no byte carrying into the next, so alpha stays 0xFF and the colours are
  // distinct.
  uint32_t color = 0xFF2A2D36;
  for (const char* picture : {"img/bkg_message.png", "img/close_btn_normal.png", "img/close_btn_hover.png",
                              "img/feedback_icon.png", "img/confirm_btn_normal.png", "img/confirm_btn_hover.png",
                              "img/cancel_btn_normal.png", "img/cancel_btn_hover.png"}) {
    entries.emplace_back(picture, SolidPng(8, 8, color));
    color += 0x00140A06;
  }
  return entries;
}

HeadlessRoot::HeadlessRoot(const Entries& skin) {
  // Windows opened under this root use the headless backend.
  root_.SetSettings({{"ui_backend", "headless"}});
  // An empty list installs an empty archive rather than a zip with no entries, so windows see no
  // skin at all.
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", skin.empty() ? std::string() : MakeZip(skin));
}

// Resets the archive so later tests do not inherit this root's skin.
HeadlessRoot::~HeadlessRoot() { ui::UseSkinArchive(u"", ""); }

uint32_t PixelAt(const ui::Surface& surface, int x, int y) {
  // Pending drawing is flushed so the raw data is current.
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // Rows are stride bytes apart, which can exceed width times 4; each pixel is one native 32-bit
  // word. Coordinates are not checked against the surface size.
  return reinterpret_cast<const uint32_t*>(data + y * stride)[x];
}

ui::Rect InkBox(const ui::Surface& surface, uint32_t background) {
  const int width = cairo_image_surface_get_width(surface.get());
  const int height = cairo_image_surface_get_height(surface.get());
  // Left and top start past the far edges and right and bottom at -1, so any ink pixel narrows
  // them; right still at -1 means no ink was found.
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (PixelAt(surface, x, y) == background) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  // The bounds are inclusive, so ink only at x 3 to 5 gives a width of 3.
  return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace ui_test
