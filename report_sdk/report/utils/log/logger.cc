#include "report_sdk/report/utils/log/logger.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/product_env.h"
#include "platform/core/host_path.h"
#include "platform/core/thread_info.h"
#include "report_sdk/report/utils/log/log.h"
#include "report_sdk/report/utils/log/log_record.h"
#include "platform/crash/thread_start.h"

namespace Signet {
namespace {

constexpr std::streamoff kRotateAbove = 8388608;  // 8 MiB: a file of exactly this size stays
// A stuck disk must not hold up the end of the process for long.
constexpr std::chrono::milliseconds kExitWait{2000};

std::atomic<bool> g_instance_made{false};

void Rotate(const std::filesystem::path& log) {
  std::filesystem::path backup = log;
  backup += ".bak";
  std::error_code ec;
  std::filesystem::remove(backup, ec);
  std::filesystem::rename(log, backup, ec);
}

bool PastLimit(std::ofstream& file) {
  const std::streamoff position = file.tellp();
  return position > kRotateAbove;
}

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
  static Logger* const logger = [] {
    auto* made = new Logger(GetProductTempDir(kTempRoot) + u"signet_report.log");
    g_instance_made = true;
    std::atexit(&StopAtExit);
    return made;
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
  const std::optional<std::filesystem::path> host = platform::ToHostPath(state->path);
  std::ofstream file;
  // A file that cannot be opened leaves the stream failed: the lines are lost, as they would be
  // on a full disk.
  if (host) file.open(*host, std::ios::app | std::ios::binary);
  for (;;) {
    std::deque<LogRecord> batch;
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->wake.wait(lock, [&] { return !state->queue.empty() || state->stopped; });
      batch.swap(state->queue);
      stopping = state->stopped;
    }
    for (const LogRecord& record : batch) file << FormatLogLine(record) << std::flush;
    if (stopping) break;
    if (host && PastLimit(file)) {
      file.close();
      Rotate(*host);
      file.clear();
      file.open(*host, std::ios::app | std::ios::binary);
    }
  }
  file << FormatLogTime(LocalLogTime(std::chrono::system_clock::now())) << " End...\n" << std::flush;
  const bool rotate = host && PastLimit(file);
  file.close();
  if (rotate) Rotate(*host);
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->finished = true;
  }
  state->finished_signal.notify_all();
}

}  // namespace Signet
