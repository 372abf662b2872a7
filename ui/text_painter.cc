/*
 * Sets text with pango on cairo in the kit's single typeface. Describe turns a TextStyle into a
 * font description, and NewLayout builds a layout from the kit's font map with fixed rendering
 * options. PaintText combines the two, places the measured text in its rectangle and draws it
 * clipped. ResolvedFontFamily and MissingGlyphs ask the same font map what it would actually use,
 * and CheckTypefaceOnce logs their findings once per process. Freer and Object are unique_ptr
 * deleters, so every pango, cairo and GObject resource made here is released on each return path.
 */
#include "ui/text_painter.h"

#include <pango/pangocairo.h>

#include <memory>
#include <mutex>

#include "base/log.h"
#include "ui/canvas.h"
#include "ui/font_config.h"

namespace ui {
namespace {

// Wraps a C free function as a unique_ptr deleter, so a description is freed even on an early
// return.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using FontDescription = std::unique_ptr<PangoFontDescription, Freer<PangoFontDescription, pango_font_description_free>>;
// GObjects are held untyped and cast at each use; destroying the holder drops one reference.
void Unref(void* object) { g_object_unref(object); }
using Object = std::unique_ptr<void, decltype(&Unref)>;

// The family is always kFontFamily; only size and weight follow the style. The size is absolute
// pixels in pango units, so the default of 12 becomes 12 * PANGO_SCALE.
FontDescription Describe(const TextStyle& style) {
  FontDescription font(pango_font_description_new());
  pango_font_description_set_family(font.get(), kFontFamily);
  pango_font_description_set_absolute_size(font.get(), style.font_size * PANGO_SCALE);
  pango_font_description_set_weight(font.get(), style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  return font;
}

// The same rendering on every surface and backend: grey antialiasing, light hinting.
void SetFontOptions(PangoContext* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
}

void CheckTypefaceOnce() {
  static std::once_flag once;
  // Runs on the first PaintText only, so a missing typeface costs one or two log lines per process
  // rather than one per draw.
  std::call_once(once, [] {
    const std::string family = ResolvedFontFamily();
    if (family != kFontFamily) TLOG("typeface {} not installed; texts are set in {}", kFontFamily, family);
    // A sample of the windows' texts: CJK, Latin and full-width forms.
    const char sample[] = "正在下载Tessaro组件，请稍候｜Velmora";
    if (const int missing = MissingGlyphs(sample); missing > 0) {
      TLOG("typeface {} lacks {} characters of the windows' texts", family, missing);
    }
  });
}

// A layout for the kit's text on `cr`, in the kit's fonts and rendering.
Object NewLayout(cairo_t* cr) {
  // Each layout gets a fresh context from the kit's font map, so text is set from the kit's fonts.
  // The context is matched to cr before the fixed options are applied.
  Object context(pango_font_map_create_context(KitFontMap()), Unref);
  pango_cairo_update_context(cr, static_cast<PangoContext*>(context.get()));
  SetFontOptions(static_cast<PangoContext*>(context.get()));
  return Object(pango_layout_new(static_cast<PangoContext*>(context.get())), Unref);
}

}  // namespace

// Loads the font the map picks for the default style and reads back its family. It gives an empty
// string when no font loads or the family is null.
std::string ResolvedFontFamily() {
  PangoFontMap* map = KitFontMap();
  Object context(pango_font_map_create_context(map), Unref);
  FontDescription wanted = Describe(TextStyle{});
  Object font(pango_font_map_load_font(map, static_cast<PangoContext*>(context.get()), wanted.get()), Unref);
  if (font == nullptr) return {};
  FontDescription got(pango_font_describe(static_cast<PangoFont*>(font.get())));
  const char* family = pango_font_description_get_family(got.get());
  return family != nullptr ? family : "";
}

void PaintText(cairo_t* cr, std::string_view text, const Rect& rect, const TextStyle& style, uint32_t color) {
  // Nothing is drawn, and the typeface check is skipped, for empty text, an empty rect or a colour
  // whose top (alpha) byte is zero, such as 0x00FFFFFF.
  if (text.empty() || rect.empty() || (color >> 24) == 0) return;
  CheckTypefaceOnce();
  Object layout_object = NewLayout(cr);
  auto* layout = static_cast<PangoLayout*>(layout_object.get());
  FontDescription font = Describe(style);
  pango_layout_set_font_description(layout, font.get());
  // The length is passed explicitly because a string_view need not end in a NUL.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));

  // With a width pango places the text itself; a single line that is neither wrapped nor ellipsised
  // is placed here, so that pango never breaks it.
  const bool pango_width = style.word_wrap || style.end_ellipsis;
  // Wrapping breaks at the rect's width. With an ellipsis as well, the height also limits the
  // lines, so the last line that fits ends in the ellipsis.
  if (style.word_wrap) {
    pango_layout_set_width(layout, rect.width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (style.end_ellipsis) {
      pango_layout_set_height(layout, rect.height * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  } else {
    // Newlines do not start new lines here; the whole text stays one line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    if (style.end_ellipsis) {
      pango_layout_set_width(layout, rect.width * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  }
  // Alignment only matters to pango when it has a width; otherwise the code below places the line.
  if (pango_width) {
    pango_layout_set_alignment(layout, style.align == Align::kLeft     ? PANGO_ALIGN_LEFT
                                       : style.align == Align::kCenter ? PANGO_ALIGN_CENTER
                                                                       : PANGO_ALIGN_RIGHT);
  }
  int width = 0;
  int height = 0;
  // The layout's size in whole pixels, used for the placement below.
  pango_layout_get_pixel_size(layout, &width, &height);
  int x = rect.x;
  if (!pango_width) {
    // For example, a 40 px wide text centred in a 100 px rect moves 30 px right. A text wider than
    // the rect gets a negative offset and is cut on both sides, or on the left when right-aligned.
    if (style.align == Align::kCenter) x += (rect.width - width) / 2;
    if (style.align == Align::kRight) x += rect.width - width;
  }
  int y = rect.y;
  // A text taller than its room starts at the top, so that its first lines show.
  if (height < rect.height) {
    // For example, a 14 px tall text in a 30 px rect with kCenter moves 8 px down.
    if (style.valign == VAlign::kCenter) y += (rect.height - height) / 2;
    if (style.valign == VAlign::kBottom) y += rect.height - height;
  }
  // Save and restore keep the clip and the source colour from reaching the caller's later drawing.
  cairo_save(cr);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cr);
  SetSourceColor(cr, color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

// A 1×1 scratch surface is enough, since nothing is drawn; the text is only laid out in the
// default style and its unknown glyphs are counted.
int MissingGlyphs(std::string_view text) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  Object layout = NewLayout(cr);
  FontDescription font = Describe(TextStyle{});
  pango_layout_set_font_description(static_cast<PangoLayout*>(layout.get()), font.get());
  pango_layout_set_text(static_cast<PangoLayout*>(layout.get()), text.data(), static_cast<int>(text.size()));
  const int missing = pango_layout_get_unknown_glyphs_count(static_cast<PangoLayout*>(layout.get()));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return missing;
}

}  // namespace ui
