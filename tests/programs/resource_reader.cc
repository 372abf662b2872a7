// A program of the project that carries resources and reads its own at run time: prints, as JSON,
// its RCDATA 109 (hexadecimal) or the lookup's error, and its file version.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/files/resources.h"

int main() {
  nlohmann::json out;
  const platform::Result<const std::string*> config =
      platform::FindOwnResource(platform::kRtRcData, platform::ResourceKey(109));
  if (config.ok()) {
    std::string hex;
    char byte[3];
    for (unsigned char c : **config) {
      std::snprintf(byte, sizeof byte, "%02x", c);
      hex += byte;
    }
    out["rcdata_109"] = hex;
  } else {
    out["rcdata_109_error"] = config.error();
  }
  const platform::Result<const std::string*> version =
      platform::FindOwnResource(platform::kRtVersion, platform::kVersionResourceName);
  if (auto info = version.ok() ? platform::DecodeVersionInfo(**version) : std::nullopt) {
    out["file_version"] = platform::FileVersionText(info->file_version_ms, info->file_version_ls);
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
