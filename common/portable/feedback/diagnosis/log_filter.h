// Which files and folders a diagnosis takes: log files by their names, version folders by theirs.
#pragma once

#include <string_view>

namespace diagnosis {

// A file name (its last path element, UTF-8) that ends with ".log" or ".klog", or begins with
// "logcatd", "tombstone" or "context_menu"; letter case counts.
bool IsDiagnosisLogFile(std::string_view name);

// Four runs of decimal digits joined by dots, the whole name: "5.2.0.10", not "5.2.0" or "5.2.0.10a".
bool IsVersionFolderName(std::string_view name);

}  // namespace diagnosis
