/*
 * Runs one download on a thread of its own. start resets the stop event and the flags, then
 * launches RunTask, which calls Run, clears the handlers and the plan, sets IDLE, and reports the
 * result through the result function and then the promise. Run makes one multi handle, fetches the
 * file information with retries, loads or makes the slice plan, and hands the slices to Transfer.
 * Transfer's loop polls and performs the handle, flushes caches and the index, and refills free
 * slots through CollectFinished, ChooseSlice and StartChosen. stop, pause and resume set atomic
 * flags and wake the poll through the handle registered under multi_mutex_.
 */
#include "downloader/entry_handler.h"

#include <chrono>
#include <exception>

#include "base/clock.h"
#include "downloader/file_util.h"
#include "downloader/log_output.h"
#include "platform/crash/thread_start.h"

namespace shuttle {
namespace {

// The transfer loop writes caches and the index file when at least this long has passed, checked
// once per loop turn.
constexpr auto kFlushInterval = std::chrono::milliseconds(10000);
// While paused, the loop re-tests the stop events at this step.
constexpr int64_t kPauseWaitMs = 50;

// The select wait of the transfer loop, from libcurl's own time-out.
int WaitMs(long curl_timeout) {
  // Example: libcurl asks for 500 ms, so the wait is 500. It asks for 5000, so the wait is capped
  // at 1000. With no time-out (-1) or one already due (0), the wait is 100.
  if (curl_timeout <= 0) return 100;
  if (curl_timeout < 2000) return static_cast<int>(curl_timeout);
  return 1000;
}

// Splits a budget evenly, and zero or fewer parts get the whole. Example: 8388608 bytes of cache
// over 3 slices gives 2796202 each, and the remainder is unused.
int64_t Share(int64_t total, int64_t parts) { return parts > 0 ? total / parts : total; }
// A max_speed of -1 means no limit and stays -1 for every slice. Example: 1000000 over 4 slices
// gives 250000.
int64_t SpeedShare(int64_t max_speed, int64_t parts) { return max_speed == -1 ? -1 : Share(max_speed, parts); }

// A finished transfer carries the slice's bytes only under a 200 or a 206; an error page without a
// body would otherwise pass for an open-ended slice that simply ended.
bool AnsweredWithContent(CURL* transfer) {
  // Stays 0 when libcurl has no response code, and 0 counts as no content.
  long code = 0;
  curl_easy_getinfo(transfer, CURLINFO_RESPONSE_CODE, &code);
  return code == 200 || code == 206;
}

}  // namespace

// Only a reference is kept, so the Options must outlive the entry.
EntryHandler::EntryHandler(Options& options) : options_(options) {}

// The thread is joined first, so RunTask finishes its own resets before the members it touches are
// released.
EntryHandler::~EntryHandler() {
  if (thread_.joinable()) thread_.join();
  info_handle_.reset();
  speed_handler_.reset();
  progress_handler_.reset();
  slice_manager_.reset();
}

std::shared_future<Result> EntryHandler::start() {
  options_.stop_event.reset();
  pause_flag_ = false;
  stop_flag_ = false;
  state_ = DOWNLOADING;
  std::promise<Result> promise;
  future_ = promise.get_future().share();
  // future_ is taken before the thread starts, so future() is valid as soon as start returns. The
  // promise moves into the thread, so only RunTask sets it.
  thread_ = platform::StartThread([this, promise = std::move(promise)]() mutable { RunTask(std::move(promise)); });
  return future_;
}

// The flag is read by the file-information stage. The event ends the transfer loop and paused
// waits, and Wake breaks a poll in progress. state_ turns IDLE here even though the run may still
// be ending.
void EntryHandler::stop() {
  stop_flag_ = true;
  options_.stop_event.set();
  Wake();
  state_ = IDLE;
}

void EntryHandler::pause() {
  // Before a plan exists, and after RunTask clears holds_plan_, pause does nothing.
  if (!holds_plan_) return;
  EntryState expected = DOWNLOADING;
  // Only a run still downloading turns PAUSED; a run that has just ended stays IDLE.
  if (state_.compare_exchange_strong(expected, PAUSED)) pause_flag_ = true;
}

void EntryHandler::resume() {
  if (!holds_plan_) return;
  EntryState expected = PAUSED;
  // Because of the compare-exchange, a resume without a pause, or a second resume, does nothing.
  // The paused loop sees the cleared flag at its next 50 ms step.
  if (state_.compare_exchange_strong(expected, DOWNLOADING)) {
    pause_flag_ = false;
    Wake();
  }
}

// Either this entry's own stop, or what StopRequested reports for the option block.
bool EntryHandler::Stopped() const { return stop_flag_ || StopRequested(options_); }

void EntryHandler::SetMulti(CURLM* multi) {
  // Wake runs on other threads, so the pointer changes under the mutex. Run clears it before its
  // MultiHandle is destroyed, so Wake never reaches a released handle.
  std::lock_guard<std::mutex> hold(multi_mutex_);
  multi_ = multi;
}

void EntryHandler::Wake() {
  std::lock_guard<std::mutex> hold(multi_mutex_);
  if (multi_) curl_multi_wakeup(multi_);
}

// An exception derived from std::exception becomes UNKNOWN_ERROR, so the promise still gets a
// value.
void EntryHandler::RunTask(std::promise<Result> promise) {
  Result result;
  try {
    result = Run();
  } catch (const std::exception& e) {
    log_output(options_.log_functor, "Download run failed: %s.\n", e.what());
    result = UNKNOWN_ERROR;
  }
  // The stop event is left set after the run. holds_plan_ is cleared before the slice manager
  // goes, so pause and resume stop acting before the plan is dropped.
  options_.stop_event.set();
  speed_handler_.reset();
  progress_handler_.reset();
  holds_plan_ = false;
  slice_manager_.reset();
  state_ = IDLE;
  // The result function runs before the promise is set, so a waiter on the future wakes only after
  // that function has returned.
  if (options_.result_functor) options_.result_functor(result);
  promise.set_value(result);
}

Result EntryHandler::Run() {
  log_output(options_.log_functor, "URL: %s.\n", options_.url.c_str());
  log_output(options_.log_functor, "Thread number: %d.\n", options_.thread_num);
  log_output(options_.log_functor, "Disk Cache Size: %ld.\n", static_cast<long>(options_.disk_cache_size));
  log_output(options_.log_functor, "Target file path: %s.\n", options_.target_file_path.c_str());
  log_output(options_.log_functor, "Fetching file size...\n");

  // One multi handle for the whole run: the file-information request leaves its connection in the
  // handle's pool, and the first slice goes on over it.
  MultiHandle multi(curl_multi_init());
  if (!multi) {
    log_output(options_.log_functor, "curl_multi_init failed.\n");
    return INIT_CURL_MULTI_FAILED;
  }
  SetMulti(multi.get());
  const Result result = RunOn(multi.get());
  SetMulti(nullptr);
  return result;
}

Result EntryHandler::RunOn(CURLM* multi) {
  FileInfo info;
  const Result fetched = FetchFileInfoWithRetries(multi, info);
  if (fetched != SUCCESSED) return fetched;
  log_output(options_.log_functor, "File size: %lld.\n", static_cast<long long>(info.file_size));
  // A zero-length resource skips planning: the target is created empty and the run ends.
  if (info.file_size == 0) return MakeEmptyTarget();

  log_output(options_.log_functor, "Content MD5: %s.\n", info.content_md5.c_str());
  log_output(options_.log_functor, "Redirect URL: %s.\n", info.redirect_url.c_str());
  const Result planned = Plan(info);
  if (planned != SUCCESSED) return planned;
  // When a loaded plan already checks out complete, it is finished without any transfer, and
  // finish is passed a null multi handle.
  if (slice_manager_->check_and_verify(false) == SUCCESSED) {
    log_output(options_.log_functor, "All of slices have been downloaded.\n");
    return slice_manager_->finish(nullptr);
  }
  return Transfer(multi);
}

// attempt counts from 0, so a fetch_file_info_retry_times of 2 allows up to three requests. The
// easy handle is made once and reused on each retry, and a handle that could not be made counts as
// a failed attempt.
Result EntryHandler::FetchFileInfoWithRetries(CURLM* multi, FileInfo& info) {
  for (int32_t attempt = 0;; ++attempt) {
    // A stop here ends the run as cancelled, so that the caller does not take it for a failure to
    // retry.
    if (Stopped()) return CANCELED;
    if (!info_handle_) info_handle_ = std::make_unique<ScopedCurl>();
    const bool answered = info_handle_->get() && FetchFileInfo(options_, info_handle_->get(), multi, info, stop_flag_);
    // A size above max_file_size is treated like a failed answer and retried.
    if (answered && SizeAllowed(info.file_size)) return SUCCESSED;
    if (Stopped()) return CANCELED;
    if (attempt >= options_.fetch_file_info_retry_times) {
      log_output(options_.log_functor, "Fetch file size failed.\n");
      return FETCH_FILE_INFO_FAILED;
    }
    log_output(options_.log_functor, "Fetching file size failed, retry...\n");
  }
}

bool EntryHandler::SizeAllowed(int64_t file_size) const {
  // A negative max_file_size turns the limit off. Example: with a limit of 100, a size of 100
  // passes and 101 fails. An unknown size of -1 always passes.
  if (options_.max_file_size < 0 || file_size <= options_.max_file_size) return true;
  // A server that claims more than the resource can be would have the whole claim reserved on disk.
  log_output(options_.log_functor, "File size %lld is above the most expected, %lld.\n",
             static_cast<long long>(file_size), static_cast<long long>(options_.max_file_size));
  return false;
}

Result EntryHandler::MakeEmptyTarget() {
  uint32_t error = 0;
  if (create_fixed_size_file(options_.target_file_path, 0, &error)) return SUCCESSED;
  log_output(options_.log_functor, "Create target file failed, GLE: %d.\n", static_cast<int>(error));
  return CREATE_TARGET_FILE_FAILED;
}

Result EntryHandler::Plan(const FileInfo& info) {
  // An existing plan is tried first. A new set of slices is made only when loading fails.
  // holds_plan_ becomes true only on success, which lets pause and resume act.
  slice_manager_ = std::make_shared<SliceManager>(options_, info.redirect_url);
  if (slice_manager_->load_exist_slice(info.file_size, info.content_md5) != SUCCESSED) {
    const Result made = slice_manager_->make_slices(info.file_size, info.content_md5, info.accept_ranges);
    if (made != SUCCESSED) return made;
  }
  holds_plan_ = true;
  return SUCCESSED;
}

Result EntryHandler::Transfer(CURLM* multi) {
  slice_manager_->WriteThrough();
  const Result started = StartFirstSlices(multi);
  // When a first start fails, every slice that already holds a transfer is taken off the multi
  // handle before returning.
  if (started != SUCCESSED) {
    AbandonSlices(multi);
    return started;
  }

  // The progress and speed handlers are made only when their functions are set.
  if (options_.progress_functor) progress_handler_ = std::make_shared<ProgressHandler>(options_, slice_manager_);
  if (options_.speed_functor) {
    speed_handler_ = std::make_shared<SpeedHandler>(slice_manager_->total_downloaded(), options_, slice_manager_);
  }
  // The poll wait is computed once, from libcurl's time-out before the first perform, and kept for
  // the whole loop.
  long curl_timeout = -1;
  curl_multi_timeout(multi, &curl_timeout);
  const int wait_ms = WaitMs(curl_timeout);

  int running = 0;
  curl_multi_perform(multi, &running);
  log_output(options_.log_functor, "Start downloading.\n");
  base::Clock& clock = base::CurrentClock();
  auto last_flush = clock.Now();
  for (;;) {
    // While paused, no perform runs. The loop leaves the pause on resume, or early when the stop
    // event or the user's stop event is set, and the check below then ends the run.
    while (pause_flag_) {
      if (options_.stop_event.wait(kPauseWaitMs)) break;
      if (options_.user_stop_event && options_.user_stop_event->test()) break;
    }
    if (StopRequested(options_)) break;
    if (clock.Now() - last_flush >= kFlushInterval) {
      slice_manager_->flush_all_slices();
      if (!slice_manager_->update_index_file()) log_output(options_.log_functor, "Update index file failed.\n");
      last_flush = clock.Now();
    }
    // curl_multi_poll waits like select on the transfers' sockets, without select's limit on
    // descriptor numbers, and wakes at once for stop, pause and resume.
    CURLMcode code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    if (code != CURLM_OK) {
      log_output(options_.log_functor, "curl_multi_poll failed, code: %ld(%s).\n", static_cast<long>(code),
                 curl_multi_strerror(code));
      break;
    }
    code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM) {
      log_output(options_.log_functor, "curl_multi_fdset failed, code: %ld(%s).\n", static_cast<long>(code),
                 curl_multi_strerror(code));
      break;
    }
    // Example: with a thread_num of 4 and 3 running after a perform, a slot is free. Refill
    // collects the finished transfer and starts the next chosen slice.
    if (running < options_.thread_num) Refill(multi, running);
    // Ends once no transfer runs outside a pause. StartChosen sets running to 1 after a failed
    // start on an idle handle, so that case does not end the loop.
    if (running <= 0 && !pause_flag_) break;
  }

  log_output(options_.log_functor, "Downloading end.\n");
  const Result finished = slice_manager_->finish(multi);
  state_ = IDLE;
  if (finished == SUCCESSED) {
    log_output(options_.log_functor, "All success!\n");
    return SUCCESSED;
  }
  // A failed finish after a stop is reported as CANCELED instead of as the finish error.
  return Stopped() ? CANCELED : finished;
}

Result EntryHandler::StartFirstSlices(CURLM* multi) {
  const auto& slices = slice_manager_->slices();
  int64_t pending = 0;
  for (const auto& slice : slices) {
    if (!slice->is_full() && slice->status() == SLICE_IDLE) ++pending;
  }
  // pending counts the idle slices that are not full, and n caps it at thread_num. Example: a
  // thread_num of 4, 2 pending and 8 MiB of cache give each slice 4 MiB. When pending is 0, Share
  // gives the whole budget.
  const int64_t n = std::min<int64_t>(options_.thread_num, pending);
  const int64_t cache_per_slice = Share(options_.disk_cache_size, n);
  const int64_t speed_per_slice = SpeedShare(options_.max_speed, n);
  log_output(options_.log_functor, "Disk cache per slice: %lld.\n", static_cast<long long>(cache_per_slice));
  log_output(options_.log_functor, "Max speed per slice: %lld.\n", static_cast<long long>(speed_per_slice));
  if (options_.thread_num < 1) {
    log_output(options_.log_functor, "No available slice.\n");
    return UNKNOWN_ERROR;
  }
  int started = 0;
  for (const auto& slice : slices) {
    // This loop starts idle slices in order, up to thread_num of them. A first failed start ends
    // the whole start with that result.
    if (slice->status() != SLICE_IDLE) continue;
    slice->set_status(SLICE_STARTING);
    const Result result = slice->start(multi, cache_per_slice, speed_per_slice);
    if (result != SUCCESSED) {
      log_output(options_.log_functor, "Slice<%d> start downloading failed: %s.\n", slice->index(), ResultName(result));
      return result;
    }
    log_output(options_.log_functor, "Slice<%d> start downloading.\n", slice->index());
    if (++started >= options_.thread_num) break;
  }
  if (started == 0) {
    log_output(options_.log_functor, "No available slice.\n");
    return UNKNOWN_ERROR;
  }
  return SUCCESSED;
}

// Each done message is matched to its slice by easy handle, and messages for handles no slice
// holds are skipped. A libcurl error, or an answer other than 200 or 206, is a failure. A bounded
// slice (end not -1) completes only when full. An open-ended slice only becomes ENDED, and
// ChooseSlice later decides whether it completes.
void EntryHandler::CollectFinished(CURLM* multi) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    std::shared_ptr<Slice> slice;
    for (const auto& candidate : slice_manager_->slices()) {
      if (candidate->transfer() == message->easy_handle) slice = candidate;
    }
    if (!slice) continue;
    const CURLcode code = message->data.result;
    if (code != CURLE_OK) {
      log_output(options_.log_functor, "Slice<%d> download failed %ld(%s).\n", slice->index(),
                 static_cast<long>(code), curl_easy_strerror(code));
      slice->set_status(SLICE_FAILED);
      slice->AddFailure();
    } else if (!AnsweredWithContent(slice->transfer())) {
      log_output(options_.log_functor, "Slice<%d> download failed, no content in the answer.\n", slice->index());
      slice->set_status(SLICE_FAILED);
      slice->AddFailure();
    } else if (slice->end() != -1) {
      if (slice->is_full()) {
        slice->set_status(SLICE_COMPLETED);
      } else {
        slice->set_status(SLICE_FAILED);
        slice->AddFailure();
      }
    } else {
      slice->set_status(SLICE_ENDED);
    }
    // Every matched slice, completed or not, is taken off the multi handle.
    slice->stop(multi);
  }
}

void EntryHandler::Refill(CURLM* multi, int& running) {
  for (;;) {
    CollectFinished(multi);
    const std::shared_ptr<Slice> chosen = ChooseSlice();
    if (!chosen) return;
    // Example: with running at 0, a slice starts and the one perform in StartChosen also finishes
    // it, leaving running at 0. The loop then collects that message and chooses again, instead of
    // letting Transfer end.
    const bool nothing_ran = running == 0;
    StartChosen(multi, chosen, running);
    // The drive that counts a transfer started on an idle multi handle may also finish it: then
    // nothing runs although its message is still unread, and the loop must not end on that count.
    if (!nothing_ran || running != 0 || StopRequested(options_)) return;
  }
}

// Preference order: any idle slice, then the first failed slice, then nothing while any slice
// still downloads, then an ended open-ended slice.
std::shared_ptr<Slice> EntryHandler::ChooseSlice() {
  const auto& slices = slice_manager_->slices();
  for (const auto& slice : slices) {
    if (slice->status() == SLICE_IDLE) return slice;
  }
  for (const auto& slice : slices) {
    if (slice->status() != SLICE_FAILED) continue;
    // Only the first failed slice is looked at. When it has reached slice_max_failed_times (for
    // example 3 of 3), no slice is chosen, even if a later failed slice is under the limit.
    if (slice->failed_times() >= options_.slice_max_failed_times) return nullptr;
    log_output(options_.log_functor, "Re-download slice<%d>.\n", slice->index());
    return slice;
  }
  for (const auto& slice : slices) {
    if (slice->status() == SLICE_DOWNLOADING) return nullptr;
  }
  for (const auto& slice : slices) {
    if (slice->status() != SLICE_ENDED) continue;
    // An ENDED slice completes when the size is unknown or the plan verifies. Otherwise it is
    // downloaded again.
    if (slice_manager_->file_size() == -1 || slice_manager_->check_and_verify(false) == SUCCESSED) {
      slice->set_status(SLICE_COMPLETED);
      return nullptr;
    }
    log_output(options_.log_functor, "Re-download slice<%d>.\n", slice->index());
    return slice;
  }
  return nullptr;
}

void EntryHandler::StartChosen(CURLM* multi, const std::shared_ptr<Slice>& slice, int& running) {
  slice->set_status(SLICE_STARTING);
  // The shares count the new transfer. Example: with 2 running and 6 MiB of cache, the slice gets
  // 2 MiB.
  const Result result = slice->start(multi, Share(options_.disk_cache_size, running + 1),
                                     SpeedShare(options_.max_speed, running + 1));
  // A start that keeps failing counts against the slice's limit like a failed transfer, so it
  // cannot be chosen again for ever.
  if (result != SUCCESSED) slice->AddFailure();
  // With other transfers running, the loop's next perform drives this one. With none running, it
  // is driven once here, so that running counts it.
  if (running != 0) return;
  if (result == SUCCESSED) {
    curl_multi_perform(multi, &running);
    log_output(options_.log_functor, "Slice<%d> start downloading.\n", slice->index());
  } else {
    // A failed start on an idle handle sets running to 1, so Transfer's loop does not end and the
    // next Refill can choose again.
    running = 1;
    log_output(options_.log_functor, "Slice<%d> start downloading failed: %s.\n", slice->index(), ResultName(result));
  }
}

// Only slices that hold a transfer are stopped.
void EntryHandler::AbandonSlices(CURLM* multi) {
  for (const auto& slice : slice_manager_->slices()) {
    if (slice->transfer()) slice->stop(multi);
  }
}

}  // namespace shuttle
