// machine.json as its readers may rely on it. A hand-written description can hold anything; what
// does not have the type its readers expect is named (key and expected type) and left out, so the
// key's default applies and no reader meets a value it cannot take.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/machine.h"

namespace platform {

// One line per fault, without the line feed ("machine.json: "user" should be text; ...").
using DescriptionFault = std::function<void(const std::string& line)>;

// The description over `defaults`: each key the file gives replaces the default's value whole.
// `bytes` is the file's content, none when it is missing (no fault) or unreadable.
nlohmann::json LoadMachineDescription(const nlohmann::json& defaults, const std::optional<std::string>& bytes,
                                      bool file_exists, const DescriptionFault& fault);

// The typed description of a checked one (as LoadMachineDescription gives it).
Machine MachineFromDescription(nlohmann::json description);

}  // namespace platform
