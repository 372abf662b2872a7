#include "src/tool/app_info_fetcher.h"

#include "base/log.h"

// The web client is not part of this build yet: every question goes unanswered.
std::optional<std::string> RequestAppInfo(const std::string& pkg_name) {
  TLOG("app detail query not available, no answer for pkg_name:{}", pkg_name);
  return std::nullopt;
}
