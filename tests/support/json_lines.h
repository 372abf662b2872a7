// Files of one JSON value a line, as the stand-ins write them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support {

// The values in file order; a line that does not read is a discarded value; empty lines are skipped.
inline std::vector<nlohmann::json> ReadJsonLines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) values.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return values;
}

}  // namespace testing_support
