/*
 * Turns skin attribute text into whole numbers, pixel counts, booleans, edges, sizes and ARGB
 * colours, giving nullopt for any malformed or out-of-range input rather than a partial value.
 * Numbers all go through ParseInt, so blanks around a number and a leading '+' are accepted
 * wherever a number is, including each item of a comma list. kMaxSkinPixels bounds every pixel
 * value.
 */
#include "ui/attribute_values.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace ui {
namespace {

// Only spaces and tabs are trimmed; a newline or other whitespace makes the parse fail.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Exactly `count` comma-separated whole numbers.
std::optional<std::vector<int>> ParseInts(std::string_view text, size_t count) {
  std::vector<int> values;
  while (true) {
    // Each piece is trimmed by ParseInt, so "1, 2" works, while an empty piece from "1,,2" or a
    // trailing comma fails.
    const size_t comma = text.find(',');
    std::optional<int> value = ParseInt(text.substr(0, comma));
    if (!value) return std::nullopt;
    values.push_back(*value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // The count is checked after every piece parsed: "1,2,3" with count 2 fails.
  if (values.size() != count) return std::nullopt;
  return values;
}

}  // namespace

std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  // from_chars takes no '+', hence the strip above; overflow gives an error, and trailing text
  // such as "12px" leaves `end` short of the end.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> ParsePixels(std::string_view text) {
  std::optional<int> value = ParseInt(text);
  // 0 to kMaxSkinPixels, both ends included.
  if (!value || *value < 0 || *value > kMaxSkinPixels) return std::nullopt;
  return value;
}

std::optional<bool> ParseBool(std::string_view text) {
  text = Trim(text);
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::optional<Edges> ParseEdges(std::string_view text) {
  std::optional<std::vector<int>> v = ParseInts(text, 4);
  // Edges, unlike sizes, may be negative, within plus or minus kMaxSkinPixels.
  if (!v || std::any_of(v->begin(), v->end(), [](int n) { return n < -kMaxSkinPixels || n > kMaxSkinPixels; })) {
    return std::nullopt;
  }
  return Edges{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::optional<Size> ParseSize(std::string_view text) {
  std::optional<std::vector<int>> v = ParseInts(text, 2);
  if (!v || (*v)[0] < 0 || (*v)[1] < 0 || (*v)[0] > kMaxSkinPixels || (*v)[1] > kMaxSkinPixels) return std::nullopt;
  return Size{(*v)[0], (*v)[1]};
}

std::optional<uint32_t> ParseColor(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.front() != '#') return std::nullopt;
  text.remove_prefix(1);
  if (text.size() != 8 && text.size() != 6) return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Six digits get an opaque alpha: "#336699" gives 0xFF336699; eight digits are taken as they
  // stand, alpha first.
  return text.size() == 6 ? (0xFF000000u | value) : value;
}

}  // namespace ui
