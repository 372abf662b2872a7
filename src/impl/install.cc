/*
 * Drives one install run through its stages. Main marks the run with a global mutex, then runs the
 * download stage and the install stage as the action asks. The download stage fetches the
 * component list, checks cached packages and downloads the rest. Each stage stores its result in
 * the shared record's exit code and reports its duration. Stop, Pause and Resume come from other
 * threads: they set a user-control state under its own mutex, wake its condition variable and
 * reach the downloader under the run mutex. The injected factory makes that downloader on first
 * use.
 */
#include "src/impl/install.h"

#include <map>
#include <numeric>
#include <string>

#include "base/global_mutex.h"
#include "base/log.h"
#include "base/scope_guard.h"
#include "src/impl/component_list.h"
#include "src/impl/stop_download_query.h"
#include "src/impl/velmora_registry_cleanup.h"
#include "src/report/feedback.h"
#include "src/report/reporter.h"
#include "src/tool/client_update_fetcher.h"

namespace impl {

namespace {

constexpr uint64_t kDefaultChannelId = 2000;

void ReportWithCommonParams(velmora_report::Reporter& reporter, const char* event) {
  std::map<std::string, std::string> params;
  feedback::AddCommonReportParams(params);
  reporter.Report(event, params);
}

// Nanoseconds become whole milliseconds, truncated: 2,500,999,999 ns apart gives 2500.
int64_t MillisecondsSince(int64_t start_ns, int64_t now_ns) { return (now_ns - start_ns) / 1000000; }

}  // namespace

Install::Install(std::weak_ptr<IInstallNotify> notify, EngineContext context, oem::OemTable& oem_table,
                 PackageDownloaderFactory make_downloader)
    : InstallImpl(std::move(notify), context), oem_table_(oem_table), make_downloader_(std::move(make_downloader)) {
  TLOG("install task made");
}

Install::~Install() = default;

// 2000 when the install configuration names no channel.
uint64_t Install::ChannelId() const { return settings_.install_config.channel_id.value_or(kDefaultChannelId); }

InstErrorCode Install::Main() {
  const std::string mark = feedback::InstallingMutexName();
  // The guard releases the mark on every return below, whatever the create call answered.
  base::CreateGlobalMutex(mark, true);  // a mark for others to see; the run goes on without it
  base::ScopeGuard release_mark([&mark] { base::ReleaseGlobalMutex(mark, true); });
  NotifyStart();

  const int action = settings_.install_action;
  // Any other action finishes at once as a success, with no download or install.
  if (action != config::kInstallActionDownloadAndInstall && action != config::kInstallActionDownloadOnly &&
      action != config::kInstallActionInstallOnly) {
    NotifyComplete();
    return kInstOk;
  }
  if (action != config::kInstallActionInstallOnly) {
    NotifyDownloadInit();
    const InstErrorCode result = DownloadStageImpl();
    if (!DownloadStage(result)) return result;
    if (action == config::kInstallActionDownloadOnly) {
      NotifyComplete();
      return kInstOk;
    }
  }

  NotifyInstallStart();
  const InstErrorCode result = InstallStageImpl();
  // The install result overwrites the record's exit code, so the code holds the last stage's
  // outcome.
  context_.config.exit_code = result;
  feedback::ReportInstallComplete(result, MillisecondsSince(install_start_ns_, NowNs()));
  if (result != kInstOk) {
    NotifyError();
    return result;
  }
  NotifyInstallEnd();
  NotifyComplete();
  return kInstOk;
}

bool Install::DownloadStage(InstErrorCode result) {
  context_.config.exit_code = result;
  feedback::ReportDownloadComplete(result, MillisecondsSince(download_start_ns_, NowNs()));
  if (result != kInstOk) {
    // Registry cleanup runs for a cancellation and for every other download failure alike.
    CleanVelmoraRegistery();
    if (result == kInstCancelled) {
      NotifyCancel();
    } else {
      NotifyError();
    }
    return false;
  }
  TLOG("download success");
  NotifyDownloadComplete();
  return true;
}

InstErrorCode Install::DownloadStageImpl() {
  if (!PrepareComponents()) {
    // A stop during the query shows up as a failed preparation; the stop flag tells a cancel apart
    // from a real failure.
    if (StopRequested()) {
      TLOG("request compinfo stopped");
      return kInstCancelled;
    }
    TLOG("request compinfo fail");
    return kInstQueryComponentsFailed;
  }
  ReportWithCommonParams(context_.reporter, "installer_download_start");
  TLOG("request compinfo success");
  if (settings_.install_action == config::kInstallActionDownloadAndInstall && !settings_.sdk_product.empty()) {
    AskDownloadOnlyInstallerToStop(ChannelId());
  }
  // When every selected package is already on disk with its digest, no download starts and the
  // stage succeeds; the digests computed here stay in package_digests_ for the run.
  if (CheckComponentCache(settings_.component_dir, components_, &package_digests_)) return kInstOk;
  const InstErrorCode result = Download();
  TLOG("download result {}", static_cast<int32_t>(result));
  return result;
}

bool Install::PrepareComponents() {
  if (!components_.empty()) return true;
  std::optional<data::ClientUpdateInfo> info;
  bool from_oem = false;
  // Only the download stage queries the service. The install stage, as in an install-only run, can
  // take only a cached answer and only for an sdk product; otherwise preparation fails.
  if (status() == kInstStatusDownloadInit) {
    info = GetClientUpdateInfo();
  } else if (status() == kInstStatusInstallStart && !settings_.sdk_product.empty()) {
    info = oem_table_.GetClientUpdateInfo(ChannelId());
    from_oem = info.has_value();
  }
  if (!info) return false;

  std::vector<data::Component> selected =
      SelectComponents(info->components, settings_.full_install, settings_.engine_type,
                       settings_.install_config.client_type.value_or(-1));
  // One refused name rejects the whole answer before any field is recorded.
  for (const data::Component& component : selected) {
    if (!IsSafeComponentName(component.name)) {
      TLOG("component name refused: {}", component.name);
      return false;
    }
  }
  from_oem_cache_ = from_oem;
  settings_.install_config.velmora_main_version = info->version;
  config::GConfig& config = context_.config;
  {
    std::lock_guard lock(config.app_mutex);  // other threads copy the whole install configuration
    config.install_config.velmora_main_version = info->version;
  }
  {
    std::lock_guard lock(config.exp_id_mutex);
    // An absent or empty experiment id is recorded as "Empty".
    config.exp_id = info->exp_id.value_or("").empty() ? "Empty" : *info->exp_id;
  }
  // An empty selection leaves components_ empty, so a later call queries again.
  components_ = std::move(selected);
  total_size_ = std::accumulate(components_.begin(), components_.end(), uint64_t{0},
                                [](uint64_t sum, const data::Component& component) { return sum + component.size; });
  return true;
}

std::optional<data::ClientUpdateInfo> Install::GetClientUpdateInfo() {
  const bool oem_cached = !settings_.sdk_product.empty();
  std::optional<data::ClientUpdateInfo> info;
  if (oem_cached) info = oem_table_.GetClientUpdateInfo(ChannelId());
  // Stop calls request_stop on the source whose token this request is given.
  if (!info) info = tool::RequestClientUpdateInfo(stop_source_.get_token());
  // An answer taken from the cache is written back unchanged; a fetched one fills the cache for
  // later calls.
  if (oem_cached && info) oem_table_.SetClientUpdateInfo(ChannelId(), *info);
  return info;
}

void Install::NotifyDownloadInit() {
  SetStatus(kInstStatusDownloadInit);
  PublishStatus("INIT");
  download_start_ns_ = NowNs();
  ReportWithCommonParams(context_.reporter, "installer_request_start");
}

void Install::NotifyDownloadComplete() {
  SetStatus(kInstStatusDownloadComplete);
  PublishStatus("complete");
}

bool Install::StopRequested() {
  std::lock_guard lock(user_ctrl_mutex_);
  return user_ctrl_state_ == kUserCtrlStopped;
}

PackageDownloader& Install::EnsureDownloader() {
  std::lock_guard lock(run_mutex_);
  // Made on first use; later calls get the same downloader.
  if (!downloader_) downloader_ = make_downloader_();
  return *downloader_;
}

void Install::Stop() {
  {
    std::lock_guard lock(user_ctrl_mutex_);
    user_ctrl_state_ = kUserCtrlStopped;
  }
  user_ctrl_cond_.notify_all();
  stop_source_.request_stop();
  // The wait comes after the lock is dropped, so Pause, Resume and EnsureDownloader are not
  // blocked while the downloader winds down.
  std::shared_future<shuttle::Result> run;
  {
    std::lock_guard lock(run_mutex_);
    if (!downloader_) return;
    // An idle downloader is not stopped, but its future is still waited for.
    if (downloader_->State() != shuttle::IDLE) downloader_->Stop();
    run = downloader_->Future();
  }
  if (run.valid()) run.wait();
}

void Install::Pause() {
  {
    std::lock_guard lock(user_ctrl_mutex_);
    // Once stopped, pause and resume requests are ignored, so a Stop cannot be undone.
    if (user_ctrl_state_ == kUserCtrlStopped) return;
    user_ctrl_state_ = kUserCtrlPaused;
  }
  std::lock_guard lock(run_mutex_);
  if (downloader_ && downloader_->State() == shuttle::DOWNLOADING) {
    downloader_->Pause();
    // Set only when a download was actually paused.
    pause_report_pending_ = true;
  }
}

void Install::Resume() {
  {
    std::lock_guard lock(user_ctrl_mutex_);
    if (user_ctrl_state_ == kUserCtrlStopped) return;
    user_ctrl_state_ = kUserCtrlRunning;
  }
  // Wakes threads waiting on user_ctrl_cond_, as Stop does.
  user_ctrl_cond_.notify_all();
  std::lock_guard lock(run_mutex_);
  if (downloader_ && downloader_->State() == shuttle::PAUSED) downloader_->Resume();
}

}  // namespace impl
