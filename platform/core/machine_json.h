// The machine root's files as JSON: for those who write them (the admin tool, tests, benchmarks)
// and for the rooms that read a table of the description only they understand (hardware fixtures,
// fault switches). For .cc files: everything else reads the typed description (machine.h).
#pragma once

#include <nlohmann/json.hpp>

#include "platform/core/machine.h"

namespace platform {

// The whole description as read, after its check: every value has the type its reader expects.
struct DescribedTables {
  nlohmann::json description;
};

// The description every new root starts with: Windows 10 x64 (10.0.19045), drive C: fixed NTFS SSD.
nlohmann::json DefaultMachineJson();

// The description (machine.json over the defaults), as a copy to change or keep.
nlohmann::json MachineJson();
// One key of it (a copy); null when the description leaves it out.
nlohmann::json MachineValue(const char* key);
// One key of `machine`'s description; null when it leaves it out.
const nlohmann::json& DescribedValue(const Machine& machine, const char* key);
bool WriteMachineJson(const nlohmann::json& machine);

// settings.json; a missing file gives an empty object.
nlohmann::json Settings();
bool WriteSettings(const nlohmann::json& settings);

}  // namespace platform
