/*
 * Reads a process's executable from its /proc exe link and gives its Windows path. When none maps,
 * it gives "C:\" plus the file name.
 */
#include "platform/process/process_image.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/core/host_path.h"

namespace platform {

std::optional<WString> ProcessImagePath(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  if (std::optional<WString> windows = ToWindowsPath(exe)) return windows;
  return u"C:\\" + Utf8ToUtf16(exe.filename().string());
}

}  // namespace platform
