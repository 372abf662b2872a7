#include "platform/files/profile_string.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/core/host_path.h"
#include "platform/core/small_file.h"
#include "platform/core/wide_text.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::string> FindValue(std::string_view section, std::string_view key, WStringView path) {
  auto host = ToHostPath(path);
  if (!host) return std::nullopt;
  const std::optional<std::string> bytes = ReadSmallFile(*host);
  if (!bytes) return std::nullopt;
  bool in_section = false;
  for (size_t start = 0; start < bytes->size();) {
    size_t end = std::min(bytes->find('\n', start), bytes->size());
    std::string_view text = Trim(std::string_view(*bytes).substr(start, end - start));
    start = end + 1;
    if (text.starts_with('[')) {
      size_t close = text.find(']');
      in_section = close != std::string_view::npos && EqualsNoCase(Trim(text.substr(1, close - 1)), section);
      continue;
    }
    size_t eq = text.find('=');
    if (!in_section || eq == std::string_view::npos || !EqualsNoCase(Trim(text.substr(0, eq)), key)) continue;
    std::string_view value = Trim(text.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view default_value,
                                    size_t size, WStringView path) {
  if (size == 0) return {};
  std::string value = FindValue(section, key, path).value_or(std::string(default_value));
  if (value.size() > size - 1) value.resize(size - 1);
  return value;
}

uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t default_value, WStringView path) {
  std::optional<std::string> value = FindValue(section, key, path);
  if (!value) return static_cast<uint32_t>(default_value);
  uint32_t number = 0;
  for (char c : *value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

}  // namespace platform
