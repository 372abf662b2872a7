// The download loop of the install task: each package through the downloader with retries and the
// stall watchdog, then the fallback client, then its digest; the run's overall progress.
#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/file_helpers.h"
#include "base/log.h"
#include "base/product_env.h"
#include "base/text_conv.h"
#include "common/portable/webclient/http_fallback.h"
#include "platform/core/wide_text.h"
#include "platform/files/file_info.h"
#include "platform/files/file_ops.h"
#include "platform/hardware/system_info.h"
#include "src/impl/component_list.h"
#include "src/impl/download_progress.h"
#include "src/impl/install.h"
#include "src/impl/package_probe.h"
#include "src/impl/stall_watchdog.h"
#include "src/report/feedback.h"

namespace impl {

namespace {

// The stage number sent with ReportInstallerStage when each package starts and ends; the install
// stage sends 3 for the same reports.
constexpr int32_t kDownloadStage = 1;
// DownloadWithRetry makes at most this many runs per package, with a pause of
// kPauseBetweenAttempts between two runs, so a package that fails every time costs 14 pauses, 28
// seconds, before the fallback client is tried.
constexpr int32_t kAttempts = 15;
constexpr auto kPauseBetweenAttempts = std::chrono::seconds(2);
// Machines reporting more logical processors than this keep the downloader's own thread count.
constexpr uint32_t kMostThreads = 100;

// The code-7 record: whether the file is there, its size, the URL and the digest found.
void ReportDigestMismatch(const platform::WString& path, const data::Component& component, const std::string& local) {
  feedback::ErrorReport report;
  report.error_code = kInstEngineMd5Mismatch;
  const platform::Result<platform::FileAttributeData> file = platform::GetFileAttributesEx(path);
  // detail_code_0 is 1 when the file's attributes could be read, and detail_code_1 is then its
  // size cast to 32 bits, else -1.
  report.detail_code_0 = file.ok() ? 1 : 0;
  report.detail_code_1 = file.ok() ? static_cast<int32_t>(file->size) : -1;
  report.error_message = component.url;
  report.error_message_1 = local;
  feedback::ReportError(report);
}

// The downloader's temporary file and index beside a package the fallback fetched whole: no run
// would take them up again, and the temporary file holds the package's size on the disk.
void DeleteDownloaderFiles(const platform::WString& path) {
  // Each suffix is appended to the package path, and a file is deleted only when it is present.
  for (const char16_t* suffix : {u".shuttle", u".segindex"}) {
    const platform::WString file = path + suffix;
    if (base::PathExists(file)) platform::DeleteFile(file);
  }
}

}  // namespace

InstErrorCode Install::Download() {
  PackageDownloader& downloader = EnsureDownloader();
  // The thread count is changed only while the downloader is idle, so a run already going keeps
  // its settings.
  if (downloader.State() == shuttle::IDLE) {
    const uint32_t processors = platform::LogicalProcessorCount();
    // Example: 8 processors give 8 threads, a count of 0 gives 1, and 128 leaves the count
    // unchanged.
    if (processors < 1) {
      downloader.SetThreadNum(1);
    } else if (processors <= kMostThreads) {
      downloader.SetThreadNum(static_cast<int32_t>(processors));
    }
  }
  // Components go in list order. finished_size_ grows by each package's size, whether it was
  // already on disk or fetched now, and overall progress is measured against it.
  for (const data::Component& component : components_) {
    component_download_start_ns_ = NowNs();
    feedback::ReportInstallerStage(kDownloadStage, true, component.type, 0, 0);
    TLOG("start download {}", component.name);
    const platform::WString path = PackagePath(settings_.component_dir, component);
    // A package already at its path counts as downloaded without a digest check here; the install
    // stage checks its digest before extracting it.
    if (base::PathExists(path)) {
      NotifyDownloadActive(100, component.size, component.type);
      finished_size_ += component.size;
      continue;
    }
    const InstErrorCode downloaded = DoDownload(path, component);
    // A cancel ends the loop at once, whatever the component's type.
    if (downloaded == kInstCancelled) return kInstCancelled;
    if (downloaded != kInstOk) {
      // Only a failed application package fails the stage; other components are passed over and
      // the loop goes on.
      if (component.type == base::kComponentApplication) return downloaded;
      continue;
    }
    const std::string local = package_digests_.Of(path);
    // The comparison ignores case, so an uppercase digest in the list matches a lowercase local
    // one.
    if (!platform::EqualsNoCase(std::string_view(local), std::string_view(component.md5))) {
      TLOG("compare md5 fail, local md5 {}, expect md5 {}", local, component.md5);
      ReportDigestMismatch(path, component, local);
      // Nothing later may take a package that failed its digest for the real one.
      platform::DeleteFile(path);
      if (component.type == base::kComponentApplication) return kInstEngineMd5Mismatch;
      continue;
    }
    finished_size_ += component.size;
    // NowNs gives nanoseconds, so dividing by 1000000 gives milliseconds: 2500000000 ns becomes
    // 2500.
    const int64_t elapsed_ms = (NowNs() - component_download_start_ns_) / 1000000;
    feedback::ReportInstallerStage(kDownloadStage, false, component.type, static_cast<int32_t>(elapsed_ms), 0);
    TLOG("download success {}", component.name);
  }
  // Full progress is published with both lengths set to total_size_, even when some
  // non-application packages were passed over.
  PublishStatus("active", 1.0f, std::to_string(total_size_), std::to_string(total_size_));
  return kInstOk;
}

InstErrorCode Install::DoDownload(const platform::WString& path, const data::Component& component) {
  {
    // Blocks while the user has paused, until a notify on user_ctrl_cond_ changes the state; a
    // stop seen here returns before any network work.
    std::unique_lock lock(user_ctrl_mutex_);
    user_ctrl_cond_.wait(lock, [this] { return user_ctrl_state_ != kUserCtrlPaused; });
    if (user_ctrl_state_ == kUserCtrlStopped) return kInstCancelled;
  }
  const shuttle::Result result = DownloadWithRetry(path, component);
  if (result == shuttle::CANCELED) return kInstCancelled;
  if (result == shuttle::SUCCESSED) return kInstOk;
  TLOG("curl download error, code: {} url: {}", static_cast<int32_t>(result), component.url);

  feedback::ErrorReport report;
  report.error_code = kInstDownloadFailed;
  report.detail_code_0 = result;
  // Only when the downloader could not get the file's info is the URL probed, adding its curl code
  // and HTTP status to the report.
  if (result == shuttle::FETCH_FILE_INFO_FAILED) {
    const PackageProbe probe = ProbePackageUrl(component.url);
    report.error_message = component.url;
    report.error_message_1 = std::to_string(probe.curl_code);
    report.error_message_2 = std::to_string(probe.http_status);
  }
  // A partial file is removed so that the fallback writes the whole package from the start.
  if (base::PathExists(path)) platform::DeleteFile(path);
  const web_client::HttpResponse response = web_client::HttpFallbackDownload(
      component.url, path, [this, size = component.size, type = component.type](double percent) {
        NotifyDownloadActive(percent, size, type);
      });
  // Success needs an HTTP code below 400 and no transport error. The report built above is sent
  // only when the fallback fails too.
  if (response.http_code < 400 && response.error_code == 0) {
    DeleteDownloaderFiles(path);
    return kInstOk;
  }
  report.detail_code_1 = static_cast<int32_t>(response.error_code);
  report.detail_code_2 = static_cast<int32_t>(response.http_code);
  feedback::ReportError(report);
  TLOG("winhttp download error, httpcode {}, errorcode {}", response.http_code, response.error_code);
  // The fallback writes an error page into the file as well: it is no package.
  if (base::PathExists(path)) platform::DeleteFile(path);
  return kInstDownloadFailed;
}

shuttle::Result Install::DownloadWithRetry(const platform::WString& path, const data::Component& component) {
  // Shared with the downloader's threads, which may still call in while a stopped run winds down.
  struct Attempt {
    std::atomic<double> stall_bonus{0.0};
    std::atomic<bool> restart_requested{false};
    std::atomic<int32_t> result{shuttle::UNKNOWN_ERROR};
  };
  auto attempt = std::make_shared<Attempt>();
  PackageDownloader& downloader = EnsureDownloader();
  const std::string target = base::WideToUtf8(path);
  for (int32_t number = 1;; ) {
    std::shared_future<shuttle::Result> done;
    {
      // A stop that came between two attempts is honoured before the next one.
      std::lock_guard lock(run_mutex_);
      if (StopRequested()) return shuttle::CANCELED;
      // The list's size bounds what a package host may claim; the list's reader keeps it signed.
      downloader.SetMaxFileSize(static_cast<int64_t>(component.size));
      // The result callback stores the run's outcome in attempt, and the returned future becomes
      // ready when the run ends; the outcome is read only after the wait.
      done = downloader.Start(
          component.url, target, [attempt](shuttle::Result result) { attempt->result = result; },
          [this, attempt, component](int64_t total, int64_t downloaded) {
            OnDownloadProgress(total, downloaded, attempt->stall_bonus.load(), component);
          },
          [attempt, &downloader](int64_t bytes_per_second) {
            // When the stall watchdog asks for a restart, the flag makes a CANCELED result of this
            // run count as a failed attempt rather than a stop.
            if (ProcessStallWatchdog().OnSpeed(static_cast<uint64_t>(bytes_per_second), attempt->stall_bonus, downloader)) {
              attempt->restart_requested = true;
            }
          });
    }
    done.wait();
    const auto result = static_cast<shuttle::Result>(attempt->result.load());
    TLOG("download {} times, result {}\n", number, static_cast<int32_t>(result));
    // Example: SUCCESSED returns at once, and so does CANCELED with no restart flag; CANCELED
    // after a watchdog restart, or any other failure, clears the flag and goes on to a retry.
    if (result == shuttle::SUCCESSED || (result == shuttle::CANCELED && !attempt->restart_requested)) return result;
    attempt->restart_requested = false;
    downloader.Stop();
    {
      std::unique_lock lock(user_ctrl_mutex_);
      // Waits up to 2 seconds and returns CANCELED at once if the state becomes stopped. A pause
      // does not hold this wait; it is honoured at the next package.
      if (base::CurrentClock().WaitFor(user_ctrl_cond_, lock, kPauseBetweenAttempts,
                                       [this] { return user_ctrl_state_ == kUserCtrlStopped; })) {
        return shuttle::CANCELED;
      }
    }
    // After the 15th failure, number becomes 16 and that run's result is returned.
    if (++number > kAttempts) return result;
  }
}

void Install::OnDownloadProgress(int64_t total, int64_t downloaded, double stall_bonus,
                                 const data::Component& component) {
  // downloader_ is set here, because this callback is registered only after EnsureDownloader made
  // it.
  const shuttle::EntryState state = downloader_->State();
  if (state == shuttle::DOWNLOADING) {
    // Example: 30 of 120 bytes gives 25, and a total of 0 or less gives 0; ShownPercent then folds
    // in the stall bonus.
    const double percent = total > 0 ? static_cast<double>(downloaded) * 100 / static_cast<double>(total) : 0;
    NotifyDownloadActive(ShownPercent(stall_bonus, percent), component.size, component.type);
  } else if (state == shuttle::PAUSED && pause_report_pending_.exchange(false)) {
    PublishStatus("paused");
  }
}

void Install::NotifyDownloadActive(double percent, uint64_t size, int32_t type) {
  SetStatus(kInstStatusDownloading);
  // The status is set on every call, but publication happens only when a turn is granted.
  if (!TakeProgressPublishTurn()) return;
  const OverallProgress progress =
      highest_progress_.Raise(ComputeOverallProgress(percent, size, finished_size_, total_size_));
  PublishStatus("active", static_cast<float>(progress.fraction), std::to_string(progress.bytes),
                std::to_string(total_size_));
  // The event's percent is the fraction times 100, so the store receives 0.42 while the event
  // carries 42.
  SendInstallEvent({.code = kInstStatusDownloading, .component_type = type, .percent = progress.fraction * 100});
}

}  // namespace impl
