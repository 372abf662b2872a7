/*
 * Tests memory figures: ReadHostAvailableMemory takes the MemAvailable line of a meminfo-style
 * file, and GlobalMemoryStatus returns the described totals.
 */
#include "platform/hardware/memory_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

using namespace platform;

namespace {

TEST(ReadHostAvailableMemory, MemAvailableInBytes) {
  testing_support::TempMachineRoot root;
  const auto file = root.dir() / "meminfo";
  std::ofstream(file) << "MemTotal:       16310520 kB\nMemFree:         1000000 kB\nMemAvailable:    9437184 kB\n";
  // MemAvailable is in kB, so 9437184 kB becomes 9437184 × 1024 = 9663676416 bytes; MemFree is not
  // used.
  EXPECT_EQ(ReadHostAvailableMemory(file), 9437184ull * 1024);
  // The stream truncates the file, leaving no MemAvailable line, which gives nullopt.
  std::ofstream(file) << "MemTotal:       16310520 kB\n";
  EXPECT_EQ(ReadHostAvailableMemory(file), std::nullopt);
}

TEST(GlobalMemoryStatus, DescribedFigures) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"memory", {{"total_bytes", 8000}, {"available_bytes", 3000}}}});
  MemoryStatus status = GlobalMemoryStatus();
  EXPECT_EQ(status.total_physical, 8000u);
  EXPECT_EQ(status.available_physical, 3000u);
}

}  // namespace
