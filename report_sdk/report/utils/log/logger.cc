#include "report_sdk/report/utils/log/logger.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/product_env.h"
#include "platform/core/host_path.h"
#include "platform/core/no_destructor.h"
#include "platform/core/thread_info.h"
#include "platform/core/win_path.h"
#include "platform/files/append_file.h"
#include "platform/files/file_info.h"
#include "report_sdk/report/utils/log/log.h"
#include "report_sdk/report/utils/log/log_record.h"
#include "platform/crash/thread_start.h"

namespace Signet {
namespace {

constexpr uint64_t kRotateAbove = 8388608;  // 8 MiB: a file of exactly this size stays
// A stuck disk must not hold up the end of the process for long.
constexpr std::chrono::milliseconds kExitWait{2000};

std::atomic<bool> g_instance_made{false};

void MoveAside(const std::filesystem::path& log) {
  std::filesystem::path backup = log;
  backup += ".bak";
  std::error_code ec;
  std::filesystem::remove(backup, ec);
  std::filesystem::rename(log, backup, ec);
}

// The log file opened for appending the way the installer's own log is: never through a link at its
// name or one that leads out of the machine, with the size it has, so that it can be moved aside
// once past the limit. A file that cannot be opened takes no lines: they are lost, as they would be
// on a full disk.
class LogFile {
 public:
  explicit LogFile(const platform::WString& path) : path_(path) { Open(); }

  void Append(std::string_view bytes) {
    if (file_.Append(bytes)) size_ += bytes.size();
  }
  bool PastLimit() const { return size_ > kRotateAbove; }
  // Closes the file and moves it to "<name>.bak" (replacing the older backup).
  void CloseAndMoveAside() {
    file_.Close();
    if (std::optional<std::filesystem::path> host = platform::ToHostPath(path_)) MoveAside(*host);
  }
  // Moves the file aside and starts a new one.
  void Rotate() {
    CloseAndMoveAside();
    Open();
  }
  void Close() { file_.Close(); }

 private:
  void Open() {
    file_ = platform::OpenAppendingFile(platform::winpath::Parent(path_),
                                        platform::Utf16ToUtf8(platform::winpath::FileName(path_)), /*truncate=*/false);
    // Opened as a plain file, so the entry at the path is the file itself.
    const platform::Result<platform::FileAttributeData> found = platform::GetFileAttributesEx(path_);
    size_ = file_.is_open() && found.ok() ? found->size : 0;
  }

  platform::WString path_;
  platform::AppendingFile file_;
  uint64_t size_ = 0;
};

void StopAtExit() {
  SetLoggingStopped();
  Logger::Instance().Stop(kExitWait);
}

}  // namespace

struct Logger::State {
  platform::WString path;
  std::mutex mutex;
  std::condition_variable wake;      // a line was queued, or the logger stopped
  std::condition_variable finished_signal;
  std::deque<LogRecord> queue;
  bool stopped = false;
  bool finished = false;
};

Logger& Logger::Instance() {
  // Never destroyed: the client's threads may still log while the process exits.
  static platform::NoDestructor<Logger> logger(base::GetProductTempDir(base::kTempRoot) + u"signet_report.log");
  [[maybe_unused]] static const int stopped_at_exit = [] {
    g_instance_made = true;
    return std::atexit(&StopAtExit);
  }();
  return *logger;
}

bool Logger::InstanceMade() { return g_instance_made; }

Logger::Logger(platform::WStringView path) : state_(std::make_shared<State>()) {
  state_->path = platform::WString(path);
  try {
    platform::StartThread([state = state_] { Logger::WriterLoop(state); }).detach();
  } catch (const std::system_error&) {
    // Without a writer nothing would ever leave the queue: the logger takes no lines at all.
    state_->stopped = state_->finished = true;
    return;
  }
  Start();
}

Logger::~Logger() { Stop(std::chrono::seconds(30)); }

void Logger::Start() {
  Write(kLogStart, __FILE__, QualifiedFunctionName(__PRETTY_FUNCTION__), __LINE__, platform::CurrentThreadId(),
        u"Start...");
}

void Logger::Write(int level, std::string_view source_file, std::string_view function, int line, uint32_t thread_id,
                   platform::WString message) {
  LogRecord record = MakeLogRecord(level, source_file, function, line, thread_id, std::move(message));
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->stopped) return;
    state_->queue.push_back(std::move(record));
  }
  state_->wake.notify_one();
}

bool Logger::Stop(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopped = true;
  state_->wake.notify_all();
  // A real-time bound: the writer's progress is the disk's, not the client's clock.
  return state_->finished_signal.wait_for(lock, wait, [&] { return state_->finished; });
}

void Logger::WriterLoop(const std::shared_ptr<State>& state) {
  LogFile file(state->path);
  for (;;) {
    std::deque<LogRecord> batch;
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->wake.wait(lock, [&] { return !state->queue.empty() || state->stopped; });
      batch.swap(state->queue);
      stopping = state->stopped;
    }
    for (const LogRecord& record : batch) file.Append(FormatLogLine(record));
    if (stopping) break;
    if (file.PastLimit()) file.Rotate();
  }
  file.Append(FormatLogTime(LocalLogTime(std::chrono::system_clock::now())) + " End...\n");
  if (file.PastLimit()) {
    file.CloseAndMoveAside();
  } else {
    file.Close();
  }
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->finished = true;
  }
  state->finished_signal.notify_all();
}

}  // namespace Signet
