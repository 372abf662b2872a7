// The segmented downloader as the install task drives it: one run at a time, stopped, paused and
// resumed from other threads. Tests put a scripted downloader in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "downloader/entry_handler.h"
#include "downloader/options.h"

namespace impl {

class PackageDownloader {
 public:
  virtual ~PackageDownloader() = default;

  // One outcome per call, through `on_result` and the future. `target` is a Windows path.
  virtual std::shared_future<shuttle::Result> Start(const std::string& url, const std::string& target,
                                                    shuttle::ResultFunctor on_result,
                                                    shuttle::ProgressFunctor on_progress,
                                                    shuttle::SpeedFunctor on_speed) = 0;
  // Ends the current run without waiting for it.
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual shuttle::EntryState State() const = 0;
  // The current run's future; not valid before the first accepted start.
  virtual std::shared_future<shuttle::Result> Future() const = 0;
  // Changed only while the state is IDLE.
  virtual void SetThreadNum(int32_t thread_num) = 0;
  // The most bytes the next runs' resource may have (-1: no limit): a server claiming more is
  // refused before any disk space is reserved. Changed only while the state is IDLE.
  virtual void SetMaxFileSize(int64_t max_file_size) = 0;
};

using PackageDownloaderFactory = std::function<std::unique_ptr<PackageDownloader>()>;

// The real downloader with its default options; its log lines go to the installer's log.
std::unique_ptr<PackageDownloader> MakeShuttleDownloader();

}  // namespace impl
