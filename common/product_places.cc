#include "common/product_places.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/registry.h"
#include "platform/host_path.h"
#include "platform/process_env.h"

// Stand-in until the product environment is available: the places it gives on a machine without a
// multi-install tag and with no Application version recorded.
namespace {

constexpr WStringView kProductKey = u"SOFTWARE\\Quillon\\Tessaro";

}  // namespace

WString GetDbFolder() {
  WString folder = u"C:\\Users\\" + platform::UserName() + u"\\AppData\\Roaming\\Quillon\\Tessaro\\db";
  MakeFolders(folder);
  return folder;
}

WString GetDbCopyFolder() {
  const WString install = reg::GetString(reg::Hive::kLocalMachine, kProductKey, u"InstallPath",
                                         u"C:\\Program Files\\Quillon\\Tessaro");
  return install + u"\\Application\\1.0.0.0\\logs";
}

WString GetProductRegKey() { return WString(kProductKey); }

PathState GetPathState(WStringView path) {
  std::optional<std::filesystem::path> host = platform::ToHostPath(path);
  if (!host) return PathState::kMissing;
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(*host, ec);
  if (status.type() == std::filesystem::file_type::not_found) return PathState::kMissing;
  if (ec) return PathState::kUnreadable;
  return std::filesystem::is_regular_file(status) ? PathState::kFile : PathState::kOther;
}

void MakeFolders(WStringView path) {
  std::optional<std::filesystem::path> host = platform::ToHostPath(path);
  std::error_code ec;
  if (host) std::filesystem::create_directories(*host, ec);
}
