// What the probe tests put into and read from a test machine: the installed Application
// component's version folder, files of given modes, and the product's stored numbers.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>

#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/host_path.h"

namespace testing_support {

// Records an Application version and makes its folder; returns the folder's Windows path.
inline platform::WString SeedApplicationFolder() {
  base::MultiInst::Instance().Init(u"Tessaro");
  base::reg::SetString(base::reg::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator", u"Version",
                       u"5.1.0.100");
  platform::WString folder = base::MultiInst::Instance().GetComponentVersionDir(1, false);
  std::filesystem::create_directories(*platform::ToHostPath(folder));
  return folder;
}

// Writes a file of the machine with the given mode; returns its host path.
inline std::filesystem::path PutHostFile(const platform::WString& windows_path, const std::string& content, mode_t mode) {
  std::filesystem::path host = *platform::ToHostPath(windows_path);
  std::ofstream(host, std::ios::binary) << content;
  ::chmod(host.c_str(), mode);
  return host;
}

// A REG_QWORD under HKEY_LOCAL_MACHINE, none while it is absent.
inline std::optional<uint64_t> StoredQword(platform::WStringView key, platform::WStringView name) {
  if (!base::reg::HklmQwordExists(key, name)) return std::nullopt;
  return base::reg::GetQword(base::reg::Hive::kLocalMachine, key, name, 0);
}

inline constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";

}  // namespace testing_support
