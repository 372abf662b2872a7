// Describes a machine's whole drive table for one test: each drive gets a folder of its own in the
// root, and "free_mb" in a description stands for free bytes of that many MB.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

namespace testing_support {

inline constexpr uint64_t MB(uint64_t n) { return n << 20; }

inline void DescribeDrives(const TempMachineRoot& root, const nlohmann::json& drives) {
  nlohmann::json table = nlohmann::json::object();
  for (auto& [letter, facts] : drives.items()) {
    nlohmann::json entry = facts;
    std::filesystem::create_directories(root.dir() / "drives" / letter);
    if (!entry.contains("path")) entry["path"] = "drives/" + letter;
    if (entry.contains("free_mb")) {
      uint64_t free = MB(entry["free_mb"].get<uint64_t>());
      entry.erase("free_mb");
      entry["free_bytes"] = free;
      entry["total_bytes"] = free + MB(1000);
    }
    table[letter] = entry;
  }
  root.DescribeMachine({{"drives", nullptr}});
  root.DescribeMachine({{"drives", table}});
}

}  // namespace testing_support
