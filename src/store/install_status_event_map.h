// The analytics event that reports each status of an app's download, install, uninstall and launch
// state messages. Statuses match exactly, case included.
#pragma once

#include <string>
#include <unordered_map>

namespace store {

extern const std::unordered_map<std::string, std::string> InstallStatusEventMap;

}  // namespace store
