// The numbered processes of the product that take part in IPC, and the names their channels and
// "inited" mutexes carry.
#pragma once

#include <cstdint>
#include <string>

namespace ipc {

// Any signed 32-bit number may arrive in a packet; these are the ones with a row.
enum ClientType : int32_t {
  UNKNOWN = 0,
  AppStore = 10001,
  VezkEmulator = 10002,
  VezkService = 10003,
  VezkUpdate = 10004,
  VezkUninstall = 10005,
  VezkAssistant = 10006,
  VezkInstaller = 10008,
  VezkLauncher = 10009,
  VezkVirtualFileSystem = 10010,
  VezkInstallerDownloader = 10011,
  VezkUdexCrashNotifyHelper = 10013,
  KRBboxHeadless = 10014,
  TessaroBridge = 10016,
  TessaroVm = 10017,
  VezkSetup = 10019,
  VezkPczqvSdk = 20001,
  VezkPczqvAssistant = 20002,
  ZqvpcgameSdk = 30001,
  VezkAppstore = 40001,
  VezkOghSdk = 50001,
  VezkHuyaSdk = 60001,
  VezkVedori = 70001,
};

// Two types of the product's processes that have no row (their name is "UNKNOWN") yet announce
// themselves with an inited mutex. The first is the one the repair asks (and never reaches).
inline constexpr ClientType kRowlessRepairPeer = static_cast<ClientType>(10015);
inline constexpr ClientType kRowlessAnnouncer = static_cast<ClientType>(10018);

// The client's name, or "UNKNOWN" for an id without a row (10007's row says "UNKNOWN" too). A
// client named "UNKNOWN" cannot be reached and does not receive.
const std::string& GetClientName(ClientType type);
bool HasClientName(ClientType type);

}  // namespace ipc
