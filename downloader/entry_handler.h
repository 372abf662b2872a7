// One download: an accepted start of the facade, carried out on a thread of its own. The run asks
// the server about the resource, resumes or plans the slices, drives their transfers on one libcurl
// multi handle, writes caches and the index every ten seconds, restarts failed slices within a
// limit, honours pause and stop, finishes the file and delivers one result through the result
// function and the future.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "downloader/curl_handles.h"
#include "downloader/file_info.h"
#include "downloader/options.h"
#include "downloader/progress_handler.h"
#include "downloader/slice_manager.h"
#include "downloader/speed_handler.h"

namespace shuttle {

enum EntryState : int32_t {
  IDLE = 0,
  DOWNLOADING = 1,
  PAUSED = 2,
};

class EntryHandler {
 public:
  // The entry reads `options` in place for its whole life.
  explicit EntryHandler(Options& options);
  // Waits until the run has ended.
  virtual ~EntryHandler();
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  // Begins the run: the stop event and flags are reset here, on the caller's thread, so that a
  // stop made as soon as start has returned is never undone. Call once.
  std::shared_future<Result> start();
  // Asks the run to end; does not wait.
  void stop();
  // Only while the run is in its transfer stage (it holds its slice plan).
  void pause();
  void resume();
  EntryState state() const { return state_.load(); }
  std::shared_future<Result> future() const { return future_; }

 private:
  void RunTask(std::promise<Result> promise);
  Result Run();
  // The run after its first log lines, on the run's multi handle.
  Result RunOn(CURLM* multi);
  Result FetchFileInfoWithRetries(CURLM* multi, FileInfo& info);
  // The size the server gave is within `max_file_size`; logged when not.
  bool SizeAllowed(int64_t file_size) const;
  Result MakeEmptyTarget();
  Result Plan(const FileInfo& info);
  // From the multi handle's first start of slices to the end of finishing.
  Result Transfer(CURLM* multi);
  Result StartFirstSlices(CURLM* multi);
  // Collects finished transfers and starts the next slice; again while a started transfer
  // finished in the very drive that was to count it.
  void Refill(CURLM* multi, int& running);
  void CollectFinished(CURLM* multi);
  std::shared_ptr<Slice> ChooseSlice();
  void StartChosen(CURLM* multi, const std::shared_ptr<Slice>& slice, int& running);
  void AbandonSlices(CURLM* multi);
  bool Stopped() const;
  // The multi handle the transfer loop waits on, for stop, pause and resume to wake it.
  void SetMulti(CURLM* multi);
  void Wake();

  Options& options_;
  std::shared_future<Result> future_;
  std::thread thread_;
  std::shared_ptr<SliceManager> slice_manager_;
  std::atomic<bool> holds_plan_{false};
  std::shared_ptr<ProgressHandler> progress_handler_;
  std::shared_ptr<SpeedHandler> speed_handler_;
  std::unique_ptr<ScopedCurl> info_handle_;
  std::atomic<bool> stop_flag_{false};
  std::atomic<bool> pause_flag_{false};
  std::atomic<EntryState> state_{IDLE};
  std::mutex multi_mutex_;
  CURLM* multi_ = nullptr;  // under multi_mutex_
};

}  // namespace shuttle
