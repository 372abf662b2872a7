// Splitting a protocol URL into the text before its query and the query's key=value pairs.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace config {

struct UrlParts {
  std::string base;
  std::unordered_map<std::string, std::string> query;
};

// `base` is everything before the last "?" of the first line that has a "?" after its first
// character (empty when none). Pairs are taken from the whole text, left to right: a key is a run
// of characters other than "?", "&" and "=", its value runs to the next "?" or "&"; a later key
// replaces an earlier one. Nothing is decoded. Linear in the text's length, whatever its shape.
UrlParts ParseUrlQuery(std::string_view url);

}  // namespace config
