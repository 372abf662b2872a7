// A JPEG's frame and scans, found by walking its markers from the start to its end marker as the
// decoder reads them. The decoder makes a pass over every block of the picture for each scan, however
// few bytes the scan holds, so the scans count its work as much as the frame's size does.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ui {

struct JpegLayout {
  int64_t width = 0;
  int64_t height = 0;
  int64_t scans = 0;
};

// None when the markers do not walk to the end marker: a segment whose length runs past the end or
// is less than its own two bytes, bytes between two segments, a scan before the frame, a second
// frame, no scan, or no end marker. None too for a frame coded other than with Huffman tables in the
// sequential or progressive process (arithmetic coding, lossless, hierarchical), which the kit does
// not decode. Bytes after the end marker are not read, as the decoder does not read them.
std::optional<JpegLayout> WalkJpegMarkers(std::string_view bytes);

}  // namespace ui
