// What the probe tests put into and read from a test machine: the installed Application
// component's version folder, files of given modes, and the product's stored numbers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The desktop user (uid 65534) takes the folder above `windows_folder` and puts a link of theirs at
// its place, leading to where root keeps its files now (`kept`, a folder of root's): the way to the
// files passes a link that the user may point elsewhere at any time.
inline void PutBehindTheDesktopUsersLink(const platform::WString& windows_folder, const std::filesystem::path& kept) {
  constexpr uid_t kUser = 65534;
  const std::filesystem::path host = *platform::ToHostPath(windows_folder);
  std::filesystem::rename(host, kept);
  std::filesystem::create_directory_symlink(kept, host);
  ASSERT_EQ(::lchown(host.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(host.parent_path().c_str(), kUser, kUser), 0);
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
