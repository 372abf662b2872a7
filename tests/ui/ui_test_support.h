// What the kit's tests share: skin zips made in memory, plain pictures, a headless machine root, and
// reading pixels back.
#pragma once

#include <cstdint>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_machine_root.h"
#include "ui/geometry.h"
#include "ui/image.h"

namespace ui {
// Rectangles in failure messages.
void PrintTo(const Rect& rect, std::ostream* out);
}  // namespace ui

namespace ui_test {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip holding `entries` (name, bytes), as the build packs the skins.
std::string MakeZip(const Entries& entries);
// A PNG of one colour (0xAARRGGBB).
std::string SolidPng(int width, int height, uint32_t color);
// A file of the source tree, e.g. "resources/skin/velmor_install_messagebox.xml".
std::string SourceFile(const std::string& relative);

// The two box skins of the tree with a plain picture of each name they use.
Entries BoxSkinEntries();

// A machine root whose windows are headless, with `entries` as the skin zip.
class HeadlessRoot {
 public:
  explicit HeadlessRoot(const Entries& skin = {});
  ~HeadlessRoot();
  const testing_support::TempMachineRoot& root() const { return root_; }

 private:
  testing_support::TempMachineRoot root_;
};

// The skin's controls placed and drawn as a window of the skin's size would be.
ui::Surface RenderSkin(const std::string& xml);

// A pixel as cairo keeps it (premultiplied 0xAARRGGBB).
uint32_t PixelAt(const ui::Surface& surface, int x, int y);
// The smallest rectangle holding every pixel that differs from `background`; empty when none does.
ui::Rect InkBox(const ui::Surface& surface, uint32_t background);
}  // namespace ui_test
