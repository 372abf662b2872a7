// Files of one JSON value a line, as the stand-ins write them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// The values once the file holds at least `count` of them, or what it holds after `limit`. A peer
// records on its own receiving thread: stopping it before then can lose what was already sent.
inline std::vector<nlohmann::json> WaitForJsonLines(const std::filesystem::path& file, size_t count,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<nlohmann::json> values = ReadJsonLines(file);
  while (values.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    values = ReadJsonLines(file);
  }
  return values;
}

}  // namespace testing_support
