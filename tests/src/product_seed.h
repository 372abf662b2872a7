// Seeds a machine root with an installed app store: versions in the registry and the main
// application's files in its version folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/registry.h"
#include "platform/core/host_path.h"
#include "platform/core/wide_text.h"

namespace testing_support {

// HKLM key for the main version; kApplicationKey holds the application version under HKLM and
// BrandCode under HKCU.
inline constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";
inline constexpr char16_t kApplicationKey[] = u"SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator";
inline constexpr char16_t kApplicationDir[] = u"C:\\Program Files\\Quillon\\Tessaro\\Application";

// Maps the Windows path to the host filesystem, creates missing parent folders and writes content
// in binary mode (one byte by default), replacing any existing file.
inline void PutFile(const platform::WString& windows_path, const std::string& content = "x") {
  std::filesystem::path host = *platform::ToHostPath(windows_path);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << content;
}

struct StoreSeed {
  std::u16string main_version;         // empty: none recorded
  std::u16string application_version;  // empty: none recorded
  // The main executables, Tessaro.exe and TessaroEmulator.exe.
  bool application_files = true;
  bool store_ui_dll = false;
  // Absent writes no BrandCode at all; 0 writes a real QWORD of 0.
  std::optional<uint64_t> brand_code;
};

inline StoreSeed Seed(std::u16string main_version, std::u16string application_version, bool application_files = true,
                      bool store_ui_dll = false, std::optional<uint64_t> brand_code = std::nullopt) {
  return StoreSeed{std::move(main_version), std::move(application_version), application_files, store_ui_dll, brand_code};
}

inline void SeedStore(const StoreSeed& seed) {
  // An empty version writes no registry value, so the store reads as having none recorded.
  if (!seed.main_version.empty())
    base::reg::SetString(base::reg::Hive::kLocalMachine, kProductKey, u"Version", seed.main_version);
  if (!seed.application_version.empty()) {
    base::reg::SetString(base::reg::Hive::kLocalMachine, kApplicationKey, u"Version", seed.application_version);
  }
  const platform::WString dir = platform::WString(kApplicationDir) + u"\\" + seed.application_version;
  if (seed.application_files) {
    PutFile(dir + u"\\Tessaro.exe");
    PutFile(dir + u"\\TessaroEmulator.exe");
  }
  if (seed.store_ui_dll) PutFile(dir + u"\\store_ui_dll.dll");
  // Written as a QWORD under the current user, unlike the versions under the local machine.
  if (seed.brand_code)
    base::reg::SetQword(base::reg::Hive::kCurrentUser, kApplicationKey, u"BrandCode", *seed.brand_code);
}

}  // namespace testing_support
