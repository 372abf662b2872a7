/*
 * Reports total and available physical memory. The available amount comes from machine.json when
 * it gives a non-negative integer, else from the MemAvailable line of /proc/meminfo, else from
 * sysinfo's free RAM times its unit.
 */
#include "platform/hardware/memory_status.h"

#include <sys/sysinfo.h>

#include <sstream>
#include <string>

#include "platform/core/machine_json.h"
#include "platform/core/small_file.h"
#include "platform/hardware/system_info.h"

namespace platform {

std::optional<uint64_t> ReadHostAvailableMemory(const std::filesystem::path& meminfo) {
  // An unreadable file reads as empty text, which has no MemAvailable line and so gives none.
  std::istringstream in(ReadSmallFile(meminfo).value_or(std::string()));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, unit;
    uint64_t amount = 0;
    if (!(words >> key >> amount) || key != "MemAvailable:") continue;
    words >> unit;
    // For "MemAvailable: 2048 kB" this gives 2048 * 1024 = 2097152 bytes; an amount without a unit
    // is taken as bytes.
    return unit == "kB" ? amount * 1024 : amount;
  }
  return std::nullopt;
}

MemoryStatus GlobalMemoryStatus() {
  MemoryStatus status;
  status.total_physical = TotalPhysicalMemoryBytes();
  nlohmann::json memory = MachineValue("memory");
  nlohmann::json described = memory.is_object() ? memory.value("available_bytes", nlohmann::json()) : nlohmann::json();
  if (described.is_number_unsigned() || (described.is_number_integer() && described.get<long long>() >= 0)) {
    status.available_physical = described.get<uint64_t>();
  } else if (auto host = ReadHostAvailableMemory("/proc/meminfo")) {
    status.available_physical = *host;
  } else {
    struct sysinfo info {};
    if (::sysinfo(&info) == 0) status.available_physical = static_cast<uint64_t>(info.freeram) * info.mem_unit;
  }
  return status;
}

}  // namespace platform
