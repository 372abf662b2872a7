/*
 * Registers the installer's IPC message and query handlers on an IpcContext and turns each
 * incoming JSON payload into one call on IInstallNotify. Each message handler parses the packet's
 * data; it logs and returns false when parsing throws, and otherwise forwards a record. Bind wraps
 * these handlers into MessageHandlers that also return false for a null packet.
 * IInstallNotify::InitIpc registers them on the process-wide context and adds the stop-download
 * query only when the configured install action is download-only.
 */
#include "src/impl/installer_ipc_handlers.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "common/data/json_text.h"
#include "src/config/global_config.h"
#include "src/store/install_status_event_map.h"
#include "src/tool/check_environment.h"

namespace impl {

namespace {

using json = nlohmann::json;

bool HandleInstallStatusMessage(IInstallNotify& notify, const ipc::IpcPacket& packet) {
  common::InstallerAppInstallState state;
  try {
    common::from_json(packet.data, state);
  } catch (const std::exception& e) {
    TLOG("Json parse error, please check InstallerAppInstallState, {}", e.what());
    return false;
  }
  // Only statuses in InstallStatusEventMap reach the host, under their mapped event name. Every
  // other status is logged and reported as not handled.
  auto event = store::InstallStatusEventMap.find(state.status);
  if (event == store::InstallStatusEventMap.end()) {
    TLOG("Ignore handle status in installer, status:{}", state.status);
    return false;
  }
  notify.NotifyAppInstallState(ToAppInstallState(state, event->second));
  return true;
}

bool HandleInstallCtrlMessage(IInstallNotify& notify, const ipc::IpcPacket& packet) {
  InstallCtrl ctrl;
  try {
    ctrl = packet.data.get<InstallCtrl>();
  } catch (const std::exception& e) {
    TLOG("Json parse error, please check InstallCtrl, {}", e.what());
    return false;
  }
  notify.OnUserInstallCtrl(ctrl);
  return true;
}

// This handler always answers null; the stop is its only effect.
json HandleStopDownloadQuery(IInstallNotify& notify, const json& data) {
  ipc::QueryStopDownload query;
  try {
    query = ReadQueryStopDownload(data);
  } catch (const std::exception& e) {
    TLOG("Json parse error, please check QueryStopDownload, {}", e.what());
    return nullptr;
  }
  const config::GConfig& config = config::GlobalConfig();
  // A query for another channel is ignored.
  if (query.channel_id == config.install_config.channel_id) {
    // The stop takes the same OnUserInstallCtrl path as an install-control message, filled with
    // this run's app id and product.
    notify.OnUserInstallCtrl({kUserCtrlStopped, config.GetAppId(), config.sdk_product});
  }
  return nullptr;
}

bool HandleInstallerParamsMessage(IInstallNotify& notify, const ipc::IpcPacket& packet) {
  TLOG("InstallParamsChange: {}", data::ToCompactText(packet.data));
  InstallerParams params;
  try {
    params = packet.data.get<InstallerParams>();
  } catch (const std::exception& e) {
    TLOG("Json parse error, please check InstallerParams, {}", e.what());
    return false;
  }
  notify.NotifyInstallerParamsChange(params);
  return true;
}

bool HandleCheckEnvironmentMessage(IInstallNotify& notify, const ipc::IpcPacket& packet) {
  TLOG("check envrionment: {}", data::ToCompactText(packet.data));
  CheckEnvironmentResultMessage message;
  try {
    message = packet.data.get<CheckEnvironmentResultMessage>();
  } catch (const std::exception& e) {
    TLOG("Json parse error, please check CheckEnvironmentResultMessage, {}", e.what());
    return false;
  }
  // Result 1 only records a stamp and tells the host nothing. A result outside 1 to 4 is accepted
  // and ignored, and the handler still returns true.
  switch (message.result) {
    case 1:
      tool::RecordEnvironmentCheckStamp();
      break;
    case 2:
      notify.NotifyInstallEvent({.code = kInstStatusEnvCheckCancelled});
      break;
    case 3:
      notify.NotifyInstallEvent({.code = kInstStatusEnvCheckConfirmed});
      break;
    case 4:
      // Only a failure passes its message text on, and that text may be absent.
      notify.NotifyInstallEvent({.code = kInstStatusEnvCheckFailedWithMessage, .message = message.msg});
      break;
    default:
      break;
  }
  return true;
}

ipc::MessageHandler Bind(IInstallNotify& notify, bool (*handle)(IInstallNotify&, const ipc::IpcPacket&)) {
  // The lambda captures notify by reference, so the host object must outlive the context's
  // handlers. A null packet returns false without calling handle.
  return [&notify, handle](std::shared_ptr<ipc::IpcPacket> packet) { return packet && handle(notify, *packet); };
}

}  // namespace

void RegisterInstallerIpcHandlers(ipc::IpcContext& context, IInstallNotify& notify, bool download_only) {
  context.messages().Register({ipc::kMsgInstallStateIn, Bind(notify, HandleInstallStatusMessage)});
  context.messages().Register({ipc::kMsgInstallCtrl, Bind(notify, HandleInstallCtrlMessage)});
  if (download_only) {
    // The query handler returns its JSON answer directly rather than a bool.
    context.queries().Register(
        {ipc::kQueryStopDownload, [&notify](const json& data) { return HandleStopDownloadQuery(notify, data); }});
  }
  context.messages().Register({ipc::kMsgInstallerParams, Bind(notify, HandleInstallerParamsMessage)});
  context.messages().Register({ipc::kMsgCheckEnvironment, Bind(notify, HandleCheckEnvironmentMessage)});
}

void IInstallNotify::InitIpc() {
  RegisterInstallerIpcHandlers(ipc::IpcContext::Instance(), *this,
                               config::GlobalConfig().install_action == config::kInstallActionDownloadOnly);
}

}  // namespace impl
