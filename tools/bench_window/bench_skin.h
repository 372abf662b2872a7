// What the window benchmark shows: the message box's and the installer window's skins of the tree
// and a card of the installer window's size and make-up, with plain pictures of every name, packed as the build packs the skins.
#pragma once

#include <string>

namespace bench {

// The skin zip's bytes.
std::string BenchSkinZip();
// The card's skin file in the zip: 664 x 480, background, title band, carousel picture, texts in
// CJK, option, buttons and a progress bar.
inline constexpr char kCardSkin[] = "bench_card.xml";
inline constexpr char kBoxSkin[] = "velmor_install_messagebox.xml";
// The installer window's own skin of the tree, with the tree's pictures for the names the plain
// ones leave out.
inline constexpr char kInstallerSkin[] = "velmor_install_ui.xml";

}  // namespace bench
