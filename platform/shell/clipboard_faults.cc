/*
 * Reads machine.json "clipboard_fail" on each call and reports whether the named call is listed,
 * either as the single string or as a string within an array.
 */
#include "platform/shell/clipboard_faults.h"

#include "platform/core/machine_json.h"

namespace platform {

bool ClipboardCallFails(std::string_view call) {
  nlohmann::json fail = MachineJson().value("clipboard_fail", nlohmann::json());
  if (fail.is_string()) return fail.get<std::string>() == call;
  if (fail.is_array()) {
    for (const auto& name : fail) {
      if (name.is_string() && name.get<std::string>() == call) return true;
    }
  }
  return false;
}

}  // namespace platform
