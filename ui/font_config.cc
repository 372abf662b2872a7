#include "ui/font_config.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <filesystem>
#include <string>

#include "base/log.h"

namespace ui {
namespace {

// Made once for the process; fontconfig's configurations are reference counted and shared. The
// typeface's folder is read through the machine's font caches, as the desktop's configuration does.
FcConfig* KitConfig() {
  static FcConfig* config = [] () -> FcConfig* {
    const std::string folder = std::filesystem::path(kFontFile).parent_path().string();
    const std::string xml = "<?xml version=\"1.0\"?><fontconfig><dir>" + folder +
                            "</dir><cachedir>/var/cache/fontconfig</cachedir>"
                            "<cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>";
    FcConfig* made = FcConfigCreate();
    if (made != nullptr && FcConfigParseAndLoadFromMemory(made, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse) &&
        FcConfigBuildFonts(made)) {
      const FcFontSet* fonts = FcConfigGetFonts(made, FcSetSystem);
      if (fonts != nullptr && fonts->nfont > 0) return made;
    }
    if (made != nullptr) FcConfigDestroy(made);
    TLOG("typeface folder {} holds no font; texts use the desktop's fonts", folder);
    return nullptr;
  }();
  return config;
}

}  // namespace

PangoFontMap* KitFontMap() {
  // pango keeps one default font map per thread.
  thread_local PangoFontMap* map = [] {
    PangoFontMap* fonts = pango_cairo_font_map_get_default();
    if (FcConfig* config = KitConfig(); config != nullptr && PANGO_IS_FC_FONT_MAP(fonts)) {
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fonts), config);
    }
    return fonts;
  }();
  return map;
}

}  // namespace ui
