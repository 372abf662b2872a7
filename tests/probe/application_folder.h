// The installed Application component's version folder of a test machine, made on the host.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/host_path.h"

namespace testing_support {

// Records an Application version and makes its folder; returns the folder's Windows path.
inline platform::WString SeedApplicationFolder() {
  MultiInst::Instance().Init(u"Tessaro");
  reg::SetString(reg::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator", u"Version", u"5.1.0.100");
  platform::WString folder = MultiInst::Instance().GetComponentVersionDir(1, false);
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

}  // namespace testing_support
