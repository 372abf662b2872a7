// Every picture the generator writes: its path under the resources folder, its size and its painter.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

namespace skin_art {

struct Picture {
  std::string path;
  int width;
  int height;
  std::function<void(cairo_t*, int width, int height)> paint;
};

// The skins' pictures, under "skin/img/".
std::vector<Picture> SkinPictures();

// The window icon's sizes, largest first as the .ico lists them, and where it goes.
inline constexpr int kIconSizes[] = {256, 48, 32, 16};
inline constexpr char kIconFolder[] = "icons";
inline constexpr char kIconName[] = "tessaro";

}  // namespace skin_art
