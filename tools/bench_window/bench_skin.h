// What the window benchmark shows: the message box's skin of the tree and a card of the installer
// window's size and make-up, with plain pictures of every name, packed as the build packs the skins.
#pragma once

#include <string>

namespace bench {

// The skin zip's bytes.
std::string BenchSkinZip();
// The card's skin file in the zip: 664 x 480, background, title band, carousel picture, texts in
// CJK, option, buttons and a progress bar.
inline constexpr char kCardSkin[] = "bench_card.xml";
inline constexpr char kBoxSkin[] = "velmor_install_messagebox.xml";

}  // namespace bench
