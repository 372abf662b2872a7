// The installer window's private messages. Those that carry a record carry a heap copy in lparam:
// the handler frees it once handled, the window frees it when the message is discarded, and a
// poster whose post fails frees it itself.
#pragma once

#include <cstdint>

namespace wrapper {

enum InstallWindowMsg : uint32_t {
  kUserMessage = 1024,
  InstallCtrlMsg = kUserMessage + 16,            // 1040: InstallEvent
  AppInstallCtrlMsg = kUserMessage + 17,         // 1041: AppInstallState
  WakeMsg = kUserMessage + 18,                   // 1042: SupportGroup, fetched at start-up
  InstallerParamsChangeMsg = kUserMessage + 19,  // 1043: InstallerParams
  ChildInstallerCloseMsg = kUserMessage + 20,    // 1044: none; from a child installer's process
  ShowCompleteCardMsg = kUserMessage + 21,       // 1045: none; the store's client has gone
  QuitRequestMsg = kUserMessage + 22,            // 1046: none; a quit that began on another thread
  AppDetailMsg = kUserMessage + 23,              // 1047: AppDetailResult
};

}  // namespace wrapper
