// PNG bytes decoded the way the window kit decodes them, for checks on the pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace resources_test {

struct PngPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // premultiplied ARGB, row by row
};

// None when the bytes are not a PNG that decodes.
std::optional<PngPicture> DecodePng(std::string_view bytes);

// The largest difference of one colour channel between two pictures of the same size.
int LargestChannelDifference(const PngPicture& a, const PngPicture& b);

std::string ReadFile(const std::filesystem::path& path);

}  // namespace resources_test
