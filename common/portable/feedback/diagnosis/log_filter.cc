/*
 * Name tests for what a diagnosis takes: suffix or prefix matches for log files, and an exact
 * four-part numeric form for version folders.
 */
#include "common/portable/feedback/diagnosis/log_filter.h"

namespace diagnosis {

bool IsDiagnosisLogFile(std::string_view name) {
  for (std::string_view suffix : {".log", ".klog"}) {
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) return true;
  }
  for (std::string_view prefix : {"logcatd", "tombstone", "context_menu"}) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool IsVersionFolderName(std::string_view name) {
  int runs = 0;
  size_t i = 0;
  while (runs < 4) {
    const size_t start = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == start) return false;
    ++runs;
    if (runs < 4) {
      if (i >= name.size() || name[i] != '.') return false;
      ++i;
    }
  }
  return i == name.size();
}

}  // namespace diagnosis
