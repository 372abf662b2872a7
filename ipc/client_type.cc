/*
 * Maps client ids to the names their channels and inited mutexes carry, through a fixed table
 * built on the first lookup.
 */
#include "ipc/client_type.h"

#include <unordered_map>

#include "platform/core/no_destructor.h"

namespace ipc {
namespace {

// Returned by reference for any id without a row, so it must outlive every caller; HasClientName
// compares against it by value.
const std::string kUnknown = "UNKNOWN";

const std::unordered_map<int32_t, std::string>& Table() {
  using Table = std::unordered_map<int32_t, std::string>;
  static const platform::NoDestructor<Table> table(Table{
      {0, "UNKNOWN"},
      {10001, "AppStore"},
      {10002, "VezkEmulator"},
      {10003, "VezkService"},
      {10004, "VezkUpdate"},
      {10005, "VezkUninstall"},
      {10006, "VezkAssistant"},
      {10007, "UNKNOWN"},
      {10008, "VezkInstaller"},
      {10009, "VezkLauncher"},
      {10010, "VezkVirtualFileSystem"},
      {10011, "VezkInstallerDownloader"},
      {10013, "VezkUdexCrashNotifyHelper"},
      {10014, "KRBboxHeadless"},
      {10016, "TessaroBridge"},
      {10017, "TessaroVm"},
      {10019, "VezkSetup"},
      {20001, "VezkPczqvSdk"},
      {20002, "VezkPczqvAssistant"},
      {30001, "ZqvpcgameSdk"},
      {40001, "VezkAppstore"},
      {50001, "VezkOghSdk"},
      {60001, "VezkHuyaSdk"},
      {70001, "VezkVedori"},
  });
  return *table;
}

}  // namespace

const std::string& GetClientName(ClientType type) {
  auto it = Table().find(type);
  return it == Table().end() ? kUnknown : it->second;
}

// True only when the name differs from "UNKNOWN", so 0 and 10007, whose rows say "UNKNOWN", count
// as nameless, as do 10015 and 10018.
bool HasClientName(ClientType type) { return GetClientName(type) != kUnknown; }

}  // namespace ipc
