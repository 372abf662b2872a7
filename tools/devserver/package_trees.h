// Component packages made from folder trees: the configuration's
//
//   "package_trees": {"Application.7z": "trees/engine"}
//
// packs each tree (a path relative to the configuration file's folder, or absolute) into a 7z file of
// that name in the package folder at start, so the client-update answer can name it as "file".
#pragma once

#include <filesystem>
#include <string>

#include "tools/devserver/config.h"

namespace devserver {

// False with `error` set when a name is not a plain file name, a tree cannot be packed, or there is
// no package folder to put the packages in.
bool BuildPackageTrees(const DevserverConfig& config, const std::filesystem::path& config_folder, std::string* error);

}  // namespace devserver
