#include "platform/core/host_facts.h"

#include <cstdlib>

#include "platform/core/small_file.h"

namespace platform {

std::string ReadHostText(const std::filesystem::path& path) {
  const std::string bytes = ReadSmallFile(path).value_or(std::string());
  const std::string line = bytes.substr(0, bytes.find('\n'));
  const char* blanks = " \t\r\n";
  size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

std::optional<long long> ReadHostNumber(const std::filesystem::path& path) {
  std::string text = ReadHostText(path);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  bool hex = text.starts_with("0x") || text.starts_with("0X");
  long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

}  // namespace platform
