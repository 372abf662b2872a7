/*
 * Turns a UTF-8 Windows path into a host path, refusing bad file names before resolving.
 */
#include "downloader/target_path.h"

#include "platform/core/host_path.h"
#include "platform/core/wide_text.h"

namespace shuttle {

std::optional<std::string> check_target_path(const std::string& target_file_path) {
  std::string path = target_file_path;
  // Slashes become backslashes so that rfind finds either separator; "C:/a/b.7z" gives the name
  // "b.7z".
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  const size_t separator = path.rfind('\\');
  const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  if (name.empty() || name.find_first_of("\"*:<>?|") != std::string::npos) return std::nullopt;
  const std::optional<platform::WString> full = platform::FullPathName(platform::Utf8ToUtf16(path));
  // Any failed conversion refuses the path.
  if (!full) return std::nullopt;
  const std::optional<std::filesystem::path> host = platform::ToHostPath(*full);
  if (!host) return std::nullopt;
  return host->string();
}

}  // namespace shuttle
