// A skin file as a changed skin zip may carry it: any bytes, parsed, laid out over its own frame
// (bounded, so that a huge size costs no memory here) and painted, then every control looked up by
// name. Pictures it names are not in reach, which the kit logs and paints around.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "ui/canvas.h"
#include "ui/skin.h"

namespace {

constexpr int kMaxSide = 512;

void LookUpEveryName(ui::Control& control, ui::Container& root) {
  (void)root.FindByName(control.name());
  if (auto* container = dynamic_cast<ui::Container*>(&control)) {
    for (const auto& child : container->children()) LookUpEveryName(*child, root);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  ui::Skin skin = ui::ParseSkin(xml, "fuzz.xml");
  const int width = std::clamp(skin.frame.size.width, 1, kMaxSide);
  const int height = std::clamp(skin.frame.size.height, 1, kMaxSide);
  skin.root->Arrange(ui::Rect{0, 0, width, height});
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  ui::Canvas canvas(cr);
  skin.root->Paint(canvas);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  LookUpEveryName(*skin.root, *skin.root);
  return 0;
}
