/*
 * Guards one option block and the latest entry with two mutexes. start_mutex_ lets only one start
 * or destruction run at a time, while entry_mutex_ covers only copying or swapping the pointer, so
 * the control calls act on a copy with no lock held. Refusals never touch the entry and report on
 * a task of their own.
 */
#include "downloader/shuttle.h"

#include "downloader/target_path.h"
#include "platform/crash/thread_start.h"

namespace shuttle {
namespace {

// The callback runs on the task's thread, and the future is ready only once it has returned, just
// as for a real run.
std::shared_future<Result> Refuse(Result result, ResultFunctor result_functor) {
  return std::async(std::launch::async,
                    platform::OnSignalStack([result, result_functor = std::move(result_functor)] {
                      if (result_functor) result_functor(result);
                      return result;
                    }))
      .share();
}

// Trims only space characters, not tabs or newlines: "  a b  " gives "a b", and an all-space text
// gives an empty one.
std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

Shuttle::Shuttle() = default;

Shuttle::~Shuttle() {
  // Holding start_mutex_ keeps a concurrent start from installing a new entry while the last one
  // is torn down.
  std::lock_guard<std::mutex> starting(start_mutex_);
  std::shared_ptr<EntryHandler> last;
  {
    std::lock_guard<std::mutex> hold(entry_mutex_);
    last.swap(entry_);
  }
  last.reset();  // waits for its run
}

std::shared_ptr<EntryHandler> Shuttle::entry() const {
  std::lock_guard<std::mutex> hold(entry_mutex_);
  return entry_;
}

std::shared_future<Result> Shuttle::start(const std::string& url, const std::string& target_file_path,
                                          ResultFunctor result_functor, ProgressFunctor progress_functor,
                                          SpeedFunctor speed_functor) {
  std::lock_guard<std::mutex> starting(start_mutex_);
  std::shared_ptr<EntryHandler> previous = entry();
  // A finished run leaves its entry IDLE, so only a run still in progress refuses.
  if (previous && previous->state() != IDLE) return Refuse(ALREADY_DOWNLOADING, std::move(result_functor));
  if (url.empty()) return Refuse(INVALID_URL, std::move(result_functor));
  const std::optional<std::string> host_path = check_target_path(target_file_path);
  if (!host_path) return Refuse(INVALID_TARGET_FILE_PATH, std::move(result_functor));

  // The previous run may still be finishing after a stop: it reads the options until it ends.
  {
    std::lock_guard<std::mutex> hold(entry_mutex_);
    entry_.reset();
  }
  // When this is the only reference left, releasing it waits for that run, so the option writes
  // below do not overlap it.
  previous.reset();
  options_.url = TrimBlanks(url);
  options_.target_file_path = *host_path;
  options_.result_functor = std::move(result_functor);
  options_.progress_functor = std::move(progress_functor);
  options_.speed_functor = std::move(speed_functor);
  auto entry = std::make_shared<EntryHandler>(options_);
  // Until the entry is published below, stop, pause and resume find no entry and do nothing, and
  // state() reports IDLE.
  std::shared_future<Result> future = entry->start();
  std::lock_guard<std::mutex> hold(entry_mutex_);
  entry_ = std::move(entry);
  return future;
}

void Shuttle::stop() {
  if (std::shared_ptr<EntryHandler> current = entry()) current->stop();
}

void Shuttle::pause() {
  if (std::shared_ptr<EntryHandler> current = entry()) current->pause();
}

void Shuttle::resume() {
  if (std::shared_ptr<EntryHandler> current = entry()) current->resume();
}

EntryState Shuttle::state() const {
  std::shared_ptr<EntryHandler> current = entry();
  return current ? current->state() : IDLE;
}

std::shared_future<Result> Shuttle::future() const {
  std::shared_ptr<EntryHandler> current = entry();
  // A default-constructed future is not valid; calling get on it is undefined.
  return current ? current->future() : std::shared_future<Result>();
}

}  // namespace shuttle
