#include "src/tool/install_source_fetcher.h"

#include "base/log.h"

// The web client is not part of this build yet: every question goes unanswered.
std::string RequestInstallSource(const std::string& source_id) {
  TLOG("install source query not available, no answer for source_id:{}", source_id);
  return std::string();
}
