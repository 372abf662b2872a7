/*
 * Paints the product's mark and wordmark with cairo and pango. Every text call builds its layout
 * through WordLayout, which fixes font options, resolution, weight, size and letter spacing, so
 * the word's shapes and measured ink depend only on the face. CheckWordmarkFace loads that same
 * description to find out which family would really be used. PaintWordmark and WordmarkWidth build
 * identical layouts, so a width measured at one pixel size matches the ink painted at that size.
 * PaintMark places four PaintTile diamonds around the centre of its square.
 */
#include "tools/skin_art/logo.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <memory>

#include "tools/skin_art/canvas.h"
#include "tools/skin_art/palette.h"

namespace skin_art {
namespace {

constexpr char kWord[] = "Tessaro";
constexpr char kFamily[] = "DejaVu Sans";

// Deleter that lets unique_ptr release the layout with g_object_unref when it goes out of scope.
struct GObjectFree {
  void operator()(void* object) const { g_object_unref(object); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectFree>;

// A layout whose shapes depend only on the face: no hinting, fixed resolution, grey antialiasing,
// whatever the desktop's font settings say.
LayoutPtr WordLayout(cairo_t* cr, double pixel_size) {
  // The options below are set on the layout's own context, so other layouts on the same cairo_t
  // keep theirs.
  LayoutPtr layout(pango_cairo_create_layout(cr));
  PangoContext* context = pango_layout_get_context(layout.get());
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(context, 96);
  // Needed after changing the context so the layout drops what it has already shaped and takes up
  // the new options.
  pango_layout_context_changed(layout.get());

  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kFamily);
  pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  // Absolute size is in device units times PANGO_SCALE: pixel_size 16 gives 16 * 1024 = 16384,
  // whatever the resolution.
  pango_font_description_set_absolute_size(font, pixel_size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);

  // A little air between the letters reads better in a logo than the face's text spacing.
  PangoAttrList* attributes = pango_attr_list_new();
  // Spacing is 4% of the pixel size, truncated to Pango units: pixel_size 20 gives 0.8 px, so 819
  // units.
  pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(static_cast<int>(pixel_size * 0.04 * PANGO_SCALE)));
  pango_layout_set_attributes(layout.get(), attributes);
  pango_attr_list_unref(attributes);
  pango_layout_set_text(layout.get(), kWord, -1);
  return layout;
}

void PaintTile(cairo_t* cr, double cx, double cy, double side, Rgba light, Rgba dark) {
  // The path is built under the turned frame; cairo_restore brings back the matrix but keeps the
  // path, so the fill and gradient below use picture coordinates.
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, M_PI / 4);
  RoundedRect(cr, -side / 2, -side / 2, side, side, side * 0.2);
  cairo_restore(cr);
  // The sheen runs from the tile's top to its bottom in the picture, not along the rotated tile.
  const double half = side * M_SQRT1_2;
  cairo_pattern_t* sheen = cairo_pattern_create_linear(cx, cy - half, cx, cy + half);
  AddStop(sheen, 0, light);
  AddStop(sheen, 1, dark);
  cairo_set_source(cr, sheen);
  cairo_fill(cr);
  cairo_pattern_destroy(sheen);
}

}  // namespace

std::string CheckWordmarkFace() {
  // A 1 x 1 surface only gives the layout a context; nothing is drawn on it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  LayoutPtr layout = WordLayout(cr, 16);
  // Loading the font gives the face that font matching picks; a different family there means
  // substitution. A null font leaves `found` empty, so the check fails.
  PangoFont* font = pango_context_load_font(pango_layout_get_context(layout.get()),
                                            pango_layout_get_font_description(layout.get()));
  std::string found;
  if (font) {
    PangoFontDescription* described = pango_font_describe(font);
    found = pango_font_description_get_family(described) ? pango_font_description_get_family(described) : "";
    pango_font_description_free(described);
    g_object_unref(font);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (found == kFamily) return {};
  return std::string("the logo's face \"") + kFamily + "\" is not installed (fonts-dejavu-core); found \"" + found + "\"";
}

void PaintMark(cairo_t* cr, double x, double y, double size) {
  // Four square tiles turned by 45 degrees, laid edge to edge with a small joint between them.
  const double joint = size * 0.06;
  // The sizes make the diamond touch the square's edges: size 100 gives joint 6, side 32.36 and
  // offset 27.12, so the top tile's corner is at 50 - 27.12 - 22.88 = 0, and neighbouring tiles,
  // whose centres are side + joint apart along their edges' normal, leave a gap of exactly
  // `joint`.
  const double side = (size * M_SQRT1_2 - joint) / 2;
  const double offset = (side + joint) * M_SQRT1_2;
  const double cx = x + size / 2;
  const double cy = y + size / 2;
  using namespace palette;
  PaintTile(cr, cx, cy - offset, side, Hex(0xC4DEFF), kAccentLight);
  PaintTile(cr, cx - offset, cy, side, kAccent, kAccentDeep);
  PaintTile(cr, cx + offset, cy, side, kAccentLight, kAccent);
  PaintTile(cr, cx, cy + offset, side, Hex(0x7BE3D8), kTeal);
}

void PaintWordmark(cairo_t* cr, double x, double baseline, double pixel_size) {
  LayoutPtr layout = WordLayout(cr, pixel_size);
  PangoRectangle ink;
  pango_layout_get_pixel_extents(layout.get(), &ink, nullptr);
  const double layout_baseline = static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
  // Saving keeps the white source from leaking into the caller's later drawing.
  cairo_save(cr);
  // The layout is drawn from its top-left; subtracting ink.x puts the ink's left edge at x, and
  // the baseline, read in Pango units and divided by PANGO_SCALE, lands on `baseline`.
  cairo_move_to(cr, x - ink.x, baseline - layout_baseline);
  SetColor(cr, palette::kWhite);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

double WordmarkWidth(cairo_t* cr, double pixel_size) {
  LayoutPtr layout = WordLayout(cr, pixel_size);
  PangoRectangle ink;
  pango_layout_get_pixel_extents(layout.get(), &ink, nullptr);
  // The ink rectangle, in whole pixels, leaves out the spacing after the last letter, unlike the
  // logical extent.
  return ink.width;
}

}  // namespace skin_art
