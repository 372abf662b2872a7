/*
 * Builds a skin zip archive in memory. It holds two skin XML files read from the source tree, the
 * inline card layout, generated gradient PNGs for the picture names the layouts use, and the
 * tree's other pictures whose names are not already generated. Picture renders a PNG into a string
 * with cairo, and SourceFile reads a tree file. Zip packs name and bytes pairs with libzip into a
 * growable memory buffer and copies it out. Entry names must match what the layouts reference,
 * because the UI loads them by name.
 */
#include "tools/bench_window/bench_skin.h"

#include <cairo.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace bench {
namespace {

// Every img/ name referenced here has a generated entry in BenchSkinZip. The name
// installing_precent_label is looked up by the card redraw timing in the child, so renaming it
// silently skips that measurement.
const char kCard[] = R"(<Window size="664,480" caption="48" roundcorner="4" shadow="2" bkimage="img/bkg_main.png">
  <VerticalLayout name="display_card" height="355" bkimage="img/carousel_0.png">
    <HorizontalLayout height="32">
      <Label width="120" padding="16,8,0,0" bkimage="img/zqv_title.png"/>
      <Control/>
      <Button name="mini_btn" width="16" height="16" padding="0,8,8,0" normalimage="img/close_btn_normal.png" hotimage="img/close_btn_hover.png"/>
      <Button name="close_btn" width="16" height="16" padding="0,8,8,0" normalimage="img/close_btn_normal.png" hotimage="img/close_btn_hover.png"/>
    </HorizontalLayout>
    <Control/>
    <HorizontalLayout height="12" padding="0,0,0,16"><Control/>
      <Button name="carousel_0_btn" width="12" normalimage="img/carousel_enable_btn.png"/>
      <Button name="carousel_1_btn" width="12" padding="8,0,0,0" normalimage="img/carousel_disable_btn.png"/>
      <Button name="carousel_2_btn" width="12" padding="8,0,0,0" normalimage="img/carousel_disable_btn.png"/>
      <Button name="carousel_3_btn" width="12" padding="8,0,0,0" normalimage="img/carousel_disable_btn.png"/><Control/>
    </HorizontalLayout>
  </VerticalLayout>
  <VerticalLayout name="installing_card" inset="32,16,32,0">
    <HorizontalLayout height="24">
      <Label name="installing_precent_label" text="9.00% 正在下载Tessaro组件，请稍候..." fontsize="14" textcolor="#FFBDBCBF" endellipsis="true"/>
      <Button name="feedback_icon" width="16" height="16" padding="0,4,4,0" normalimage="img/feedback_icon.png"/>
      <Button name="feedback_label" width="72" text="加频道反馈" fontsize="14" textcolor="#FFBDBCBF" hottextcolor="#FFFFFFFF"/>
    </HorizontalLayout>
    <Progress name="installing_progress" height="6" padding="0,10,0,0" value="9" bkcolor="#FF3A3D46" foreimage="img/progress_fore.png"/>
    <HorizontalLayout height="40" padding="0,14,0,0">
      <Option name="authorize_option" width="200" text="阅读并同意用户协议和隐私条款" fontsize="12" textcolor="#FF97969A" selected="true"/>
      <Control/>
      <Button name="install_btn" width="112" text="立即安装" fontsize="16" textcolor="#FFFFFFFF" normalimage="img/confirm_btn_normal.png" hotimage="img/confirm_btn_hover.png"/>
    </HorizontalLayout>
    <Label name="installing_brand_hint" height="20" padding="0,8,0,0" text="Velmora｜Powered by Velmora Engine Technology" fontsize="12" textcolor="#FF6E6D72" align="center"/>
  </VerticalLayout>
</Window>)";

// A picture with a soft gradient, so that scaling and blending have something to do.
std::string Picture(int width, int height, uint32_t color) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
  // Takes bits 16–23, 8–15 and 0–7; the top byte is ignored and the stops are opaque. For
  // 0xFF3B6EA8, r = 0x3B / 255 ≈ 0.23, g ≈ 0.43 and b ≈ 0.66.
  const double r = ((color >> 16) & 0xFF) / 255.0, g = ((color >> 8) & 0xFF) / 255.0, b = (color & 0xFF) / 255.0;
  cairo_pattern_add_color_stop_rgb(gradient, 0, r, g, b);
  // The gradient runs diagonally from the top-left corner to the bottom-right corner, ending at
  // 60% of the start color.
  cairo_pattern_add_color_stop_rgb(gradient, 1, r * 0.6, g * 0.6, b * 0.6);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_pattern_destroy(gradient);
  cairo_destroy(cr);
  std::string png;
  // cairo hands the PNG over in chunks; each chunk is appended to `png`, and returning success
  // lets writing continue.
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

std::string SourceFile(const std::string& relative) {
  // TESSARO_SOURCE_DIR is a compile-time path. A missing file yields an empty string, not an
  // error.
  std::ifstream in(std::string(TESSARO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty writable memory source is created. zip_source_keep adds a reference so that
  // zip_close, which releases the archive's source, leaves `out` alive for reading back.
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, bytes] : entries) {
    // With freep 0 the entry refers to `bytes` without copying or freeing it. The data is read at
    // zip_close, so every entry string must outlive that call.
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8);
  }
  // zip_close is what actually writes the finished archive into `out`.
  zip_close(archive);
  std::string zip;
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  // The size is found by seeking to the end, then the read pointer rewinds to the start before the
  // whole buffer is read.
  zip.resize(static_cast<size_t>(zip_source_tell(out)));
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, zip.data(), zip.size());
  zip_source_close(out);
  // Drops the reference added by zip_source_keep.
  zip_source_free(out);
  zip_error_fini(&error);
  return zip;
}

}  // namespace

std::string BenchSkinZip() {
  // Generated pictures are listed before the tree scan below, so for a shared name the generated
  // one wins.
  std::vector<std::pair<std::string, std::string>> entries = {
      {kBoxSkin, SourceFile("resources/skin/velmor_install_messagebox.xml")},
      {kCardSkin, kCard},
      {"img/bkg_message.png", Picture(464, 220, 0xFF2A2D36)},
      {"img/bkg_main.png", Picture(664, 480, 0xFF23252C)},
      {"img/carousel_0.png", Picture(664, 355, 0xFF3B6EA8)},
      {"img/zqv_title.png", Picture(120, 24, 0xFFE0E0E0)},
      {"img/close_btn_normal.png", Picture(16, 16, 0xFF8A8A8A)},
      {"img/close_btn_hover.png", Picture(16, 16, 0xFFFFFFFF)},
      {"img/feedback_icon.png", Picture(16, 16, 0xFF5A9BE0)},
      {"img/carousel_enable_btn.png", Picture(12, 12, 0xFFFFFFFF)},
      {"img/carousel_disable_btn.png", Picture(12, 12, 0xFF7A7A7A)},
      {"img/progress_fore.png", Picture(600, 6, 0xFF4C8DF6)},
      {"img/confirm_btn_normal.png", Picture(112, 40, 0xFF4C8DF6)},
      {"img/confirm_btn_hover.png", Picture(112, 40, 0xFF6AA2FF)},
      {"img/cancel_btn_normal.png", Picture(112, 40, 0xFF44464E)},
      {"img/cancel_btn_hover.png", Picture(112, 40, 0xFF55575F)},
      {kInstallerSkin, SourceFile(std::string("resources/skin/") + kInstallerSkin)},
  };
  // Adds each picture of the tree's img folder whose name no entry has yet. directory_iterator
  // throws if the folder is missing, and its order is unspecified.
  const std::filesystem::path pictures = std::filesystem::path(TESSARO_SOURCE_DIR) / "resources/skin/img";
  for (const auto& file : std::filesystem::directory_iterator(pictures)) {
    const std::string name = "img/" + file.path().filename().string();
    const bool plain = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
    if (!plain) entries.emplace_back(name, SourceFile("resources/skin/" + name));
  }
  return Zip(entries);
}

}  // namespace bench
