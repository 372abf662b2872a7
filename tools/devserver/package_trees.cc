/*
 * Packs each folder named in the configuration's package_trees object into a 7z archive, named by
 * the member's key, inside the package folder, and stops at the first bad entry with a message in
 * `error`. When the object is empty or absent, it succeeds without touching the disk. Otherwise
 * the package folder must be set, and it is created before any packing.
 */
#include "tools/devserver/package_trees.h"

#include <regex>
#include <nlohmann/json.hpp>

#include "platform/archive/archive_writer.h"

namespace devserver {

bool BuildPackageTrees(const DevserverConfig& config, const std::filesystem::path& config_folder, std::string* error) {
  const nlohmann::json trees = config.document.value("package_trees", nlohmann::json::object());
  if (trees.empty()) return true;
  if (config.packages.empty()) {
    *error = "package_trees needs a package folder (--packages)";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(config.packages, ec);
  for (const auto& [name, tree] : trees.items()) {
    // The name must start with a letter, digit, underscore or hyphen and may not contain a slash.
    // So "Application.7z" passes, while ".hidden" and "a/b.7z" fail. The value must be a string
    // path.
    if (!tree.is_string() || !std::regex_match(name, std::regex("[A-Za-z0-9_-][A-Za-z0-9._-]*"))) {
      *error = "package_trees: " + name + " must be a plain file name with a folder path";
      return false;
    }
    // A relative tree resolves under the configuration's folder; an absolute one replaces it, as
    // std::filesystem's operator/ does.
    const std::filesystem::path folder = config_folder / tree.get<std::string>();
    const platform::Result<> packed = platform::PackFolder7z(folder, config.packages / name);
    if (!packed.ok()) {
      *error = "package_trees: " + name + ": " + packed.Text();
      return false;
    }
  }
  return true;
}

}  // namespace devserver
