// The install task for a new install: the download stage (the component list, the packages on
// disk, the download loop) and, after it or alone, the install stage.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "downloader/result.h"
#include "src/impl/download_progress.h"
#include "src/impl/install_interface.h"
#include "src/impl/package_downloader.h"
#include "src/store/oem_table.h"

namespace impl {

class Install : public InstallImpl {
 public:
  // `oem_table` holds the cached client-update answers of the OEM channels; it must outlive the task.
  // The downloader is made by the first download.
  Install(std::weak_ptr<IInstallNotify> notify, EngineContext context, oem::OemTable& oem_table,
          PackageDownloaderFactory make_downloader = MakeShuttleDownloader);
  ~Install() override;

  // The stages the configuration's install action asks for; holds the machine-wide installing
  // mark meanwhile.
  InstErrorCode Main() override;
  // A stop is final: it ends the run at the next package or attempt, and cuts the client-update
  // query short. Waits for the downloader's current run to end.
  void Stop() override;
  void Pause() override;
  void Resume() override;

 protected:
  // The download stage: 0, 1 (no component list), 2, 7 or 102.
  InstErrorCode DownloadStageImpl();
  // Fills the component list once per run: the service's (or the OEM copy's) list, filtered and
  // sorted. False when there is none, or when it names a package in a way that is not a plain file
  // name.
  bool PrepareComponents();
  std::optional<data::ClientUpdateInfo> GetClientUpdateInfo();
  void NotifyDownloadInit();
  void NotifyDownloadComplete();

  // The install stage (install_stage.cc): 0, or 1, 3, 4, 5, 8 or 9.
  InstErrorCode InstallStageImpl();

  // The download loop over the component list: 0, 2, 7 or 102.
  InstErrorCode Download();
  // One package: 0 downloaded, 2 failed through the downloader and the fallback client, 102 stopped.
  InstErrorCode DoDownload(const platform::WString& path, const data::Component& component);
  // Up to 15 runs of the downloader, 2 seconds apart; the last result.
  shuttle::Result DownloadWithRetry(const platform::WString& path, const data::Component& component);
  void OnDownloadProgress(int64_t total, int64_t downloaded, double stall_bonus, const data::Component& component);
  // Records the progress and publishes it when its turn came (at most twice a second).
  void NotifyDownloadActive(double percent, uint64_t size, int32_t type);

  bool StopRequested();
  uint64_t ChannelId() const;

  uint64_t total_size_ = 0;
  std::atomic<uint64_t> finished_size_{0};
  HighestProgress highest_progress_;  // what the run has published, never less
  bool from_oem_cache_ = false;
  std::atomic<bool> pause_report_pending_{false};
  oem::OemTable& oem_table_;
  std::stop_source stop_source_;  // cuts the client-update query short

 private:
  // The downloader, made on first use.
  PackageDownloader& EnsureDownloader();
  // Ends the download stage: the exit code, the event, the registry clean-up on failure and the
  // final routine. True when the run goes on.
  bool DownloadStage(InstErrorCode result);

  PackageDownloaderFactory make_downloader_;
  // Guards the downloader's making and a start against a concurrent stop, so that a stop never
  // finds the downloader idle just before a run begins.
  std::mutex run_mutex_;
  std::unique_ptr<PackageDownloader> downloader_;  // last: its runs call back into the task
};

}  // namespace impl
