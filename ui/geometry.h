// Points, sizes, rectangles and four-sided margins in whole pixels.
#pragma once

#include <algorithm>

namespace ui {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Left, top, right and bottom, as the skin writes them.
struct Edges {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Edges&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool Contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
  // The rectangle shrunk by `edges`; never of negative size.
  Rect Inset(const Edges& edges) const {
    return {x + edges.left, y + edges.top, std::max(0, width - edges.left - edges.right),
            std::max(0, height - edges.top - edges.bottom)};
  }
  bool operator==(const Rect&) const = default;
};

}  // namespace ui
