// The machine root a fuzzing process works in: made once, at the first call, in the temporary
// folder (scripts/fuzz.sh gives each run a folder of its own and clears it), removed at a normal exit.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/objects/named_object.h"

namespace fuzz {

// `machine` is merged into the fresh root's machine.json (an elevated process by default, so that
// global objects can be made).
inline const std::filesystem::path& MachineRoot(const nlohmann::json& machine = {{"elevated", true}}) {
  static const std::filesystem::path root = [&] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data()) || ::setenv("TESSARO_SYSROOT", pattern.c_str(), 1) != 0 ||
        !platform::InitMachineRoot(pattern)) {
      std::fprintf(stderr, "fuzz: cannot make a machine root in %s\n", pattern.c_str());
      std::abort();
    }
    nlohmann::json description = platform::MachineJson();
    description.merge_patch(machine);
    if (!platform::WriteMachineJson(description)) std::abort();
    std::atexit([] {
      platform::RemoveDeadObjects(platform::SweepScope::kRootRemoved);
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    return std::filesystem::path(pattern);
  }();
  return root;
}

}  // namespace fuzz
