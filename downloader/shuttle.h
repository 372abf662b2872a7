// The downloader as its caller sees it: one option block and, after the first accepted start, the
// entry that carries out the last download.
//
//   shuttle::Shuttle shuttle;
//   shuttle.options().thread_num = 8;
//   auto done = shuttle.start(url, "C:\\dl\\pkg.7z", on_result, on_progress, on_speed);
//   ... shuttle.pause(); shuttle.resume(); shuttle.stop(); ...
//   shuttle::Result result = done.get();  // on_result has run by now
//
// Options are changed only while state() is IDLE: a run reads them in place. Destroy the facade only
// after the last future is ready.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "downloader/entry_handler.h"
#include "downloader/options.h"

namespace shuttle {

class Shuttle {
 public:
  // Every option at its default; peers are checked against the machine's trusted certificates.
  Shuttle();
  // Waits for the run of the last entry.
  virtual ~Shuttle();
  Shuttle(const Shuttle&) = delete;
  Shuttle& operator=(const Shuttle&) = delete;

  // Exactly one outcome per call: `result_functor` (when set) gets it on a downloader thread, and
  // the future is ready with it once that call has returned. Refused with ALREADY_DOWNLOADING while
  // a run goes on, INVALID_URL for an empty URL, INVALID_TARGET_FILE_PATH for a target refused by
  // check_target_path; a refusal leaves options and entry as they were.
  std::shared_future<Result> start(const std::string& url, const std::string& target_file_path,
                                   ResultFunctor result_functor, ProgressFunctor progress_functor,
                                   SpeedFunctor speed_functor);
  // Ends the current run (CANCELED unless it completes first); does not wait.
  void stop();
  void pause();
  void resume();
  EntryState state() const;
  // The future of the current entry's run; not valid before the first accepted start.
  std::shared_future<Result> future() const;

  Options& options() { return options_; }

 private:
  std::shared_ptr<EntryHandler> entry() const;

  Options options_;
  std::mutex start_mutex_;  // one start at a time
  mutable std::mutex entry_mutex_;
  std::shared_ptr<EntryHandler> entry_;  // under entry_mutex_
};

}  // namespace shuttle
