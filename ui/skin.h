// A skin file: the Window element's frame and the tree of controls inside it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ui/container.h"
#include "ui/geometry.h"

namespace ui {

// The deepest a skin's controls may nest (the Window element's own controls are level 1): each
// level is a step of recursion when the window is laid out, drawn and searched.
inline constexpr int kMaxSkinNesting = 256;
// The widest shadow edge a skin may ask for, in pixels.
inline constexpr int kMaxShadowPixels = 64;

// The window as the skin's Window element describes it.
struct WindowFrame {
  Size size;                // client size; 0 x 0 leaves it to the window's creator
  Size max_size;            // the largest size; 0 x 0 for none
  int caption_height = 0;   // the band at the top that drags the window
  int corner_radius = 0;
  int shadow = 0;           // width of the soft dark edge drawn along the window's border
  uint32_t bk_color = 0;
  std::string bk_image;
};

struct Skin {
  WindowFrame frame;
  // The Window element's controls, stacked top to bottom over the whole client area; never null.
  std::unique_ptr<Container> root;
};

// Never fails: what cannot be read (not XML, an unknown element or attribute, a malformed value) is
// logged, one line each, and left out; the window then opens with what remains. A skin whose
// elements nest deeper than kMaxSkinNesting is refused whole, logged: the window opens without it.
Skin ParseSkin(std::string_view xml, std::string_view file_name);
// The skin file read from the skin zip (or the resource folder); an empty skin, logged, when it
// cannot be had.
Skin LoadSkin(std::string_view file_name);

}  // namespace ui
