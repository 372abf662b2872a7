#include "common/module_version.h"

#include "platform/files/resources.h"

namespace common {

std::string GetModuleFileVersion() {
  const platform::Result<const std::string*> found =
      platform::FindOwnResource(platform::kRtVersion, platform::kVersionResourceName);
  if (!found.ok()) return "1.0.0.0";
  std::optional<platform::VersionInfo> info = platform::DecodeVersionInfo(**found);
  if (!info) return "1.0.0.0";
  return platform::FileVersionText(info->file_version_ms, info->file_version_ls);
}

}  // namespace common
