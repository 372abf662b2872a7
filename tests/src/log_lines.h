// The lines of the installer's log in the current machine root, as (function, message) pairs.
#pragma once

#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/host_path.h"
#include "platform/core/process_env.h"

namespace testing_support {

inline std::vector<std::pair<std::string, std::string>> ReadLogLines() {
  std::vector<std::pair<std::string, std::string>> lines;
  auto host = platform::ToHostPath(platform::TempPathW());
  if (!host) return lines;
  std::ifstream in(*host / "Quillon" / "Tessaro" / "velmora_install.log");
  const std::regex line_form(R"(^\[[^\]]*\] \[[^\]]*\]\[([^\]]*)\]: (.*)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, line_form)) lines.emplace_back(m[1], m[2]);
  }
  return lines;
}

}  // namespace testing_support
