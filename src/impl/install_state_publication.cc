/*
 * Turns the install task's progress into an InstallerAppInstallState and publishes it.
 * ReportInstallStatus fills the record, and PublishInstallState shows it to a test observer, saves
 * its stored form, then sends one packet twice. The observer is a function-local static guarded by
 * observer_mutex, so replacing it and calling it never overlap. A status found in kStoredStatuses
 * is saved under its mapped status; any other status is still sent but not saved.
 */
#include "src/impl/install_state_publication.h"

#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/portable/sqlite/core/sqlite_database.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_ids.h"
#include "ipc/ipc_send.h"
#include "src/store/install_state_store.h"

namespace impl {

namespace {

// In the order they are matched.
const std::pair<const char*, const char*> kStoredStatuses[] = {
    {"Installed", "Installed"},   {"paused", "paused"},           {"NeedUpdate", "Installed"},
    {"BeginLaunch", "Installed"}, {"CompleteLaunch", "Installed"}, {"LaunchError", "Installed"},
    {"BeginInstall", "paused"},   {"InstallError", "paused"},      {"Installing", "paused"},
    {"BeginUninstall", "paused"}, {"UnInstalling", "paused"},      {"UnInstallError", "paused"},
    {"active", "paused"},         {"error", "paused"},             {"complete", "paused"},
};

// Held both while the observer is replaced and while it runs, so a test's observer is never
// swapped out in the middle of a call.
std::mutex observer_mutex;
std::function<void(const common::InstallerAppInstallState&)>& Observer() {
  static std::function<void(const common::InstallerAppInstallState&)> observer;
  return observer;
}

}  // namespace

void SetInstallStateObserverForTesting(std::function<void(const common::InstallerAppInstallState&)> observer) {
  std::lock_guard lock(observer_mutex);
  Observer() = std::move(observer);
}

void ReportInstallStatus(const std::string& status, bool download_only, const std::string& sdk_product,
                         const std::string& app_id, const std::string& rid, float percent,
                         const std::string& completed_length, const std::string& total_length) {
  common::InstallerAppInstallState state;
  // A download-only run reports under a name built from the SDK product, so product "abc" gives
  // "com.pczqvsdk.install.abc"; otherwise the app id is the name.
  state.pkgname = download_only ? fmt::format("com.pczqvsdk.install.{}", sdk_product) : app_id;
  state.status = status;
  // fmt formats without the locale, so the decimal point is a point everywhere.
  state.percent = percent != 0 ? fmt::format("{:f}", static_cast<double>(percent)) : "";
  state.completed_length = completed_length;
  state.total_length = total_length;
  state.engine_progress = true;
  state.installing_market = true;
  state.notify_source = 2;
  state.source = sdk_product;
  state.recommend_id = rid;
  // The product that asked for the install is the only listener named.
  state.listening_source = std::vector<std::string>{sdk_product};
  PublishInstallState(state);
}

void PublishInstallState(const common::InstallerAppInstallState& state) {
  {
    std::lock_guard lock(observer_mutex);
    // The observer runs first and under the lock, so a test sees each state before it is saved or
    // sent. An observer must not call SetInstallStateObserverForTesting, because std::mutex is not
    // recursive.
    if (Observer()) Observer()(state);
  }
  // The save comes before both sends, so the stored state is already written when peers get the
  // packet.
  SaveInstallState(state);
  auto packet = std::make_shared<ipc::IpcPacket>(ipc::VezkPczqvSdk, ipc::kMsgAppInstallState, nlohmann::json(state),
                                                 false);
  // One shared packet object serves both sends.
  ipc::Send(packet, true);
  ipc::Send(packet, false);
}

void SaveInstallState(const common::InstallerAppInstallState& state) {
  std::optional<common::InstallerAppInstallState> stored = ToStoredInstallState(state);
  if (!stored) return;
  common::SqliteDatabase database;
  // Each save opens its own connection, initialised with the schema, and drops it when the
  // function returns.
  database.Initialize(store::GetInstallStatesDbPath(), store::kInstallStatesSchema);
  store::ReplaceInstallState(database, *stored);
}

std::optional<common::InstallerAppInstallState> ToStoredInstallState(const common::InstallerAppInstallState& state) {
  // The comparison is exact and case-sensitive, and the first match wins. Every status in the
  // table is distinct, so "BeginLaunch" is stored as "Installed" and "Installing" as "paused".
  for (const auto& [status, stored_status] : kStoredStatuses) {
    if (state.status == status) {
      // The copy keeps every other field; only the status changes.
      common::InstallerAppInstallState stored = state;
      stored.status = stored_status;
      return stored;
    }
  }
  return std::nullopt;
}

}  // namespace impl
