#include "src/impl/context_menus.h"

#include <cstdint>
#include <optional>

#include "base/file_helpers.h"
#include "base/product_env.h"
#include "base/program_runner.h"
#include "platform/hardware/system_info.h"

namespace impl {

using platform::WString;
using platform::WStringView;

namespace {

constexpr uint32_t kMenuProgramTimeoutMs = 15000;
constexpr uint32_t kWindows11Build = 22000;

// Hidden, waited for at most 15 s: true only when it started and exited with 0 in that time.
bool RunHiddenAndWait(WStringView file, WStringView parameters) {
  uint32_t exit_code = 1;  // stays a failure when no exit code comes back
  return base::ShellExecuteAndWait(file, parameters, exit_code, /*wait=*/true, u"", /*show=*/false,
                                   kMenuProgramTimeoutMs) == 0 &&
         exit_code == 0;
}

}  // namespace

bool RegisterContextMenus() {
  bool result = true;
  const WString folder = base::MultiInst::Instance().GetComponentVersionDir(base::kComponentApplication, true);
  // Without the version numbers neither version step can run.
  const std::optional<platform::NtVersionNumbers> version = platform::GetNtVersionNumbers();
  const uint32_t build = version ? version->build & 0xFFFF : 0;
  if (version && version->major == 10 && build >= kWindows11Build) {
    result &= RunHiddenAndWait(folder + u"\\win11_context_menu\\PCzqvContextMenuApp.exe", u"/i");
  }
  if (version && ((version->major == 6 && version->minor == 4) || version->major >= 10)) {
    // The registrar from its fixed place, never through a search path.
    result &= RunHiddenAndWait(base::kRegistrarPath, u"/s \"" + folder + u"\\context_menu_ext.dll\"");
  }
  const WString assistant = folder + u"\\VelmoraAiAssistantContextMenu.dll";
  if (base::PathExists(assistant)) base::RegisterComServer(assistant);
  return result;
}

}  // namespace impl
