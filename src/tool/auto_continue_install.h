// The auto-continue task: an install that handed over to the app store's environment check leaves
// its configuration in "task.json" under the data root, and a Run value that starts the launcher at
// the next logon with the auto-continue options; the next run reads the task, removes it and
// installs with the saved configuration. Each operation reports "auto_continue_install".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/wide_text.h"

namespace tool {

namespace auto_continue {

struct ContinueInstallTaskInfo {
  int32_t count = 0;            // the saving run's own count plus 1
  std::string installer_param;  // the run's install configuration as JSON text
  std::string display_name;     // written empty, not used when read
  uint32_t timestamp = 0;       // written 0, not used when read

  bool operator==(const ContinueInstallTaskInfo&) const = default;
};

// All four keys; reading needs each of them (a missing key is the library's out_of_range 403), a
// text key a string, a number key any number or a boolean (a floating number cut toward zero; one
// that its member cannot hold is the library's out_of_range 406).
void to_json(nlohmann::json& value, const ContinueInstallTaskInfo& info);
void from_json(const nlohmann::json& value, ContinueInstallTaskInfo& info);

// A chain of continuations stops here: a task with this count is not saved.
inline constexpr int32_t kContinueCountLimit = 3;

// Event actions.
enum Action : int32_t {
  kActionRemove = 1,
  kActionSave = 2,
  kActionRead = 3,
  kActionNoTask = 5,
};

// "<data root>\continue_install_task" and its "task.json".
platform::WString ContinueInstallTaskDir();
platform::WString ContinueInstallTaskFile();

// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, value "VelmoraInstaller".
inline constexpr char16_t kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kRunValueName[] = u"VelmoraInstaller";

// Writes the task file whole: the new text replaces the old one only once it is completely written,
// so a failed save leaves the previous task as it was. False when refused at the count limit, when
// the data root is missing, or when the file could not be written.
bool SaveContinueInstallTaskInfo(const ContinueInstallTaskInfo& info);

// The saved task; none when there is no file or it does not hold a whole task.
std::optional<ContinueInstallTaskInfo> TryGetContinueInstallTaskInfo();

// Deletes the Run value and the task file; the three arguments only go into the event.
void RemoveContinueInstallTask(const std::string& from_source, int32_t count, int32_t extra_code);

// "\"<Application folder>\TessaroLauncher.exe\" --auto-continue-install \"1\" --from \"9\"
// --launch-proc-name \"TessaroInstaller.exe\" " as the Run value; the registry write's result.
bool SetContinueInstallRunKey();
platform::WString ContinueInstallRunCommand();

// One "auto_continue_install" event; its pkgname is the string "app_id" of from_source read as JSON.
void report(int32_t action, int32_t result, const std::string& from_source, int32_t count, int32_t extra_code);

}  // namespace auto_continue

}  // namespace tool
