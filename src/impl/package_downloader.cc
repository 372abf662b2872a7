/*
 * Adapts shuttle::Shuttle to the PackageDownloader interface by forwarding each method to one
 * Shuttle instance. MakeShuttleDownloader creates a new instance on each call.
 */
#include "src/impl/package_downloader.h"

#include "base/log.h"
#include "downloader/shuttle.h"

namespace impl {

namespace {

class ShuttleDownloader final : public PackageDownloader {
 public:
  ShuttleDownloader() {
    // The downloader's log lines go to TLOG for the whole life of the downloader.
    shuttle_.options().log_functor = [](const std::string& text) { TLOG("{}", text); };
  }

  std::shared_future<shuttle::Result> Start(const std::string& url, const std::string& target,
                                            shuttle::ResultFunctor on_result, shuttle::ProgressFunctor on_progress,
                                            shuttle::SpeedFunctor on_speed) override {
    return shuttle_.start(url, target, std::move(on_result), std::move(on_progress), std::move(on_speed));
  }
  void Stop() override { shuttle_.stop(); }
  void Pause() override { shuttle_.pause(); }
  void Resume() override { shuttle_.resume(); }
  shuttle::EntryState State() const override { return shuttle_.state(); }
  std::shared_future<shuttle::Result> Future() const override { return shuttle_.future(); }
  // Both setters write the options directly; keeping them to the IDLE state is the caller's job.
  void SetThreadNum(int32_t thread_num) override { shuttle_.options().thread_num = thread_num; }
  void SetMaxFileSize(int64_t max_file_size) override { shuttle_.options().max_file_size = max_file_size; }

 private:
  shuttle::Shuttle shuttle_;
};

}  // namespace

std::unique_ptr<PackageDownloader> MakeShuttleDownloader() { return std::make_unique<ShuttleDownloader>(); }

}  // namespace impl
