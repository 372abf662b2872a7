// A downloader whose runs end as the test says: each start takes the next scripted result (the last
// one repeats), or, for a run scripted as held, waits until the test or a stop ends it. It counts
// what it was asked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "src/impl/package_downloader.h"

namespace impl {

namespace impl_test {

class ScriptedDownloader final : public PackageDownloader {
 public:
  // A run that stays DOWNLOADING until Stop (CANCELED) or Finish.
  static constexpr int kHeld = -1;

  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> script;  // results of the coming runs
    std::vector<std::string> urls;
    std::vector<std::string> calls;  // "start", "stop", "pause", "resume"
    int32_t thread_num = 1;
    int64_t max_file_size = -1;
    std::vector<int64_t> max_file_sizes;  // the limit each start was made with
    shuttle::SpeedFunctor on_speed;
    shuttle::ProgressFunctor on_progress;
  };

  explicit ScriptedDownloader(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  std::shared_future<shuttle::Result> Start(const std::string& url, const std::string& target,
                                            shuttle::ResultFunctor on_result, shuttle::ProgressFunctor on_progress,
                                            shuttle::SpeedFunctor on_speed) override {
    std::unique_lock lock(record_->mutex);
    record_->urls.push_back(url);
    record_->max_file_sizes.push_back(record_->max_file_size);
    record_->calls.push_back("start");
    record_->on_speed = on_speed;
    record_->on_progress = on_progress;
    int next = record_->script.empty() ? static_cast<int>(shuttle::UNKNOWN_ERROR) : record_->script.front();
    if (record_->script.size() > 1) record_->script.pop_front();
    promise_ = std::promise<shuttle::Result>();
    future_ = promise_.get_future().share();
    on_result_ = std::move(on_result);
    record_->changed.notify_all();
    if (next == kHeld) {
      state_ = shuttle::DOWNLOADING;
    } else {
      Finish(lock, static_cast<shuttle::Result>(next));
    }
    return future_;
  }
  void Stop() override {
    std::unique_lock lock(record_->mutex);
    record_->calls.push_back("stop");
    record_->changed.notify_all();
    if (state_ != shuttle::IDLE) Finish(lock, shuttle::CANCELED);
  }
  void Pause() override {
    std::lock_guard lock(record_->mutex);
    record_->calls.push_back("pause");
    if (state_ == shuttle::DOWNLOADING) state_ = shuttle::PAUSED;
  }
  void Resume() override {
    std::lock_guard lock(record_->mutex);
    record_->calls.push_back("resume");
    if (state_ == shuttle::PAUSED) state_ = shuttle::DOWNLOADING;
  }
  shuttle::EntryState State() const override { return state_; }
  std::shared_future<shuttle::Result> Future() const override {
    std::lock_guard lock(record_->mutex);
    return future_;
  }
  void SetThreadNum(int32_t thread_num) override {
    std::lock_guard lock(record_->mutex);
    record_->thread_num = thread_num;
  }
  void SetMaxFileSize(int64_t max_file_size) override {
    std::lock_guard lock(record_->mutex);
    record_->max_file_size = max_file_size;
  }

 private:
  void Finish(std::unique_lock<std::mutex>& lock, shuttle::Result result) {
    state_ = shuttle::IDLE;
    shuttle::ResultFunctor on_result = std::move(on_result_);
    lock.unlock();
    if (on_result) on_result(result);
    promise_.set_value(result);
  }

  std::shared_ptr<Record> record_;
  std::atomic<shuttle::EntryState> state_{shuttle::IDLE};
  std::promise<shuttle::Result> promise_;
  std::shared_future<shuttle::Result> future_;
  shuttle::ResultFunctor on_result_;
};

}  // namespace impl_test

}  // namespace impl
