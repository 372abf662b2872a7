/*
 * Lists every skin picture with its relative path, its size and the painter that fills it; main
 * paints each on a canvas of exactly that size and writes it under the resources folder, in list
 * order. Img adds the "skin/img/" prefix. Square adapts painters that take one size by passing the
 * width and dropping the height, which is right because Square always gives both sides the same
 * size. The four carousel slides go at the end, each with its index.
 */
#include "tools/skin_art/pictures.h"

#include "tools/skin_art/painters.h"

namespace skin_art {
namespace {

// The path is relative to the resources folder: "bkg_main.png" becomes "skin/img/bkg_main.png".
Picture Img(const std::string& name, int width, int height, std::function<void(cairo_t*, int, int)> paint) {
  return {"skin/img/" + name, width, height, std::move(paint)};
}

// Small square pictures whose painters take one size.
template <typename Paint>
Picture Square(const std::string& name, int size, Paint paint) {
  // `paint` is captured by value, so the std::function keeps its own copy of the painter after
  // Square returns.
  return Img(name, size, size, [paint](cairo_t* cr, int width, int) { paint(cr, width); });
}

}  // namespace

std::vector<Picture> SkinPictures() {
  using S = State;
  // Plain painters such as PaintWindowBackground already take (cairo_t*, int, int) and go in as
  // they are; the others are wrapped in captureless lambdas that fix their state, radius or flags.
  // One painter can serve two sizes, as with the two window backgrounds, since each painter fills
  // whatever size it is given.
  std::vector<Picture> pictures = {
      // The installer window: 664 wide, 480 high, 596 at most with the custom-install card open.
      Img("bkg_main.png", 664, 480, PaintWindowBackground),
      Img("bkg_custom_install.png", 664, 596, PaintWindowBackground),
      Img("zqv_title.png", 104, 32, PaintTitleLogo),
      Img("zqv.png", 240, 150, PaintStartLogo),
      Square("sdk_zqv.png", 96, PaintProductTile),
      Square("app_logo.png", 96, PaintDefaultAppTile),
      Img("main_btn_normal.png", 220, 48, [](cairo_t* cr, int w, int h) { PaintInstallButton(cr, w, h, S::kNormal, false); }),
      Img("main_btn_disable.png", 220, 48, [](cairo_t* cr, int w, int h) { PaintInstallButton(cr, w, h, S::kDisabled, false); }),
      Img("main_app_btn_normal.png", 220, 48, [](cairo_t* cr, int w, int h) { PaintInstallButton(cr, w, h, S::kNormal, true); }),
      Img("main_app_btn_hover.png", 220, 48, [](cairo_t* cr, int w, int h) { PaintInstallButton(cr, w, h, S::kHover, true); }),
      Img("main_app_btn_disable.png", 220, 48, [](cairo_t* cr, int w, int h) { PaintInstallButton(cr, w, h, S::kDisabled, true); }),
      Square("expand_down_btn_normal.png", 16, [](cairo_t* cr, int s) { PaintExpander(cr, s, false, S::kNormal); }),
      Square("expand_down_btn_hover.png", 16, [](cairo_t* cr, int s) { PaintExpander(cr, s, false, S::kHover); }),
      Square("expand_up_btn_normal.png", 16, [](cairo_t* cr, int s) { PaintExpander(cr, s, true, S::kNormal); }),
      Square("expand_up_btn_hover.png", 16, [](cairo_t* cr, int s) { PaintExpander(cr, s, true, S::kHover); }),
      Square("carousel_enable_btn.png", 12, [](cairo_t* cr, int s) { PaintCarouselDot(cr, s, true); }),
      Square("carousel_disable_btn.png", 12, [](cairo_t* cr, int s) { PaintCarouselDot(cr, s, false); }),
      Square("mini_btn_normal.png", 16, [](cairo_t* cr, int s) { PaintMinimiseButton(cr, s, S::kNormal); }),
      Square("mini_btn_hover.png", 16, [](cairo_t* cr, int s) { PaintMinimiseButton(cr, s, S::kHover); }),
      Square("option_normal.png", 16, [](cairo_t* cr, int s) { PaintCheckBox(cr, s, false, S::kNormal); }),
      Square("option_hover.png", 16, [](cairo_t* cr, int s) { PaintCheckBox(cr, s, false, S::kHover); }),
      Square("option_selected.png", 16, [](cairo_t* cr, int s) { PaintCheckBox(cr, s, true, S::kNormal); }),
      Square("option_selected_hover.png", 16, [](cairo_t* cr, int s) { PaintCheckBox(cr, s, true, S::kHover); }),
      Img("browse_btn_normal.png", 64, 28, [](cairo_t* cr, int w, int h) { PaintQuietButton(cr, w, h, 4, S::kNormal); }),
      Img("browse_btn_hover.png", 64, 28, [](cairo_t* cr, int w, int h) { PaintQuietButton(cr, w, h, 4, S::kHover); }),
      Img("progress_bkg.png", 600, 6, PaintProgressTrack),
      Img("progress_fore.png", 600, 6, PaintProgressFill),
      // The message box (464 x 220) and the feedback box (474 x 220) share one background.
      Img("bkg_message.png", 474, 220, PaintBoxBackground),
      Square("close_btn_normal.png", 16, [](cairo_t* cr, int s) { PaintCloseButton(cr, s, S::kNormal); }),
      Square("close_btn_hover.png", 16, [](cairo_t* cr, int s) { PaintCloseButton(cr, s, S::kHover); }),
      Square("feedback_icon.png", 16, PaintFeedbackIcon),
      Img("confirm_btn_normal.png", 112, 40, [](cairo_t* cr, int w, int h) { PaintAccentButton(cr, w, h, 6, S::kNormal); }),
      Img("confirm_btn_hover.png", 112, 40, [](cairo_t* cr, int w, int h) { PaintAccentButton(cr, w, h, 6, S::kHover); }),
      Img("cancel_btn_normal.png", 112, 40, [](cairo_t* cr, int w, int h) { PaintQuietButton(cr, w, h, 6, S::kNormal); }),
      Img("cancel_btn_hover.png", 112, 40, [](cairo_t* cr, int w, int h) { PaintQuietButton(cr, w, h, 6, S::kHover); }),
  };
  // The installing card's slides cover the display area under the title bar: 664 x 355.
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value; by reference it would be gone after the loop. The slides are named
    // carousel_0.png to carousel_3.png.
    pictures.push_back(Img("carousel_" + std::to_string(i) + ".png", 664, 355,
                           [i](cairo_t* cr, int w, int h) { PaintCarouselSlide(cr, w, h, i); }));
  }
  return pictures;
}

}  // namespace skin_art
