// The installer's own analytics events.
#pragma once

#include <map>
#include <string>

namespace feedback {

// Adds the installer's common report parameters to the map and reports it as
// "installer_disk_confirm".
void ReportDiskConfirm(std::map<std::string, std::string>& params);

}  // namespace feedback
