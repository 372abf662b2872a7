#include "base/logger.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/core/local_time.h"
#include "platform/core/no_destructor.h"
#include "platform/core/problem_report.h"
#include "platform/core/process_env.h"
#include "platform/core/thread_info.h"
#include "platform/core/win_path.h"
#include "platform/crash/thread_start.h"

namespace base {

namespace {

const std::string kRule(65, '=');

// Cuts a line at kMaxLineBytes, never inside a UTF-8 sequence, and says how much went.
void CutLongLine(std::string& item) {
  if (item.size() <= Logger::kMaxLineBytes) return;
  size_t cut = Logger::kMaxLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80) --cut;
  const size_t dropped = item.size() - cut;
  item.resize(cut);
  item += fmt::format(" [line cut: {} more bytes]", dropped);
}

// What the platform layer refused goes into the log as well as to standard error.
void LogLayerProblem(const std::string& line) { TLOG("{}", line); }

}  // namespace

std::string log_detail::FormatErased(std::string_view pattern, fmt::format_args args) {
  try {
    return fmt::vformat(pattern, args);
  } catch (const fmt::format_error&) {
    return std::string(pattern);
  }
}

std::string FormatLogTime(std::chrono::system_clock::time_point when) {
  using std::chrono::milliseconds;
  const long long ms = std::chrono::floor<milliseconds>(when.time_since_epoch()).count();
  long long seconds = ms / 1000;
  long long millis = ms % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const std::tm local = platform::LocalCalendarTime(seconds);
  return fmt::format("[{:02}-{:02} {:02}:{:02}:{:02}.{:03}] ", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, millis);
}

std::string FormatLogTime() { return FormatLogTime(std::chrono::system_clock::now()); }

Logger::Logger() : process_id_(platform::CurrentProcessId()) {}

Logger& Logger::Instance() {
  // Never destroyed: code that runs during exit may still call in and must find a closed logger.
  static Logger& instance = []() -> Logger& {
    static platform::NoDestructor<Logger> logger;
    std::atexit(&Logger::CloseAtExit);
    return *logger;
  }();
  return instance;
}

void Logger::CloseAtExit() {
  Logger& logger = Instance();
  if (logger.IsRunning()) logger.Close();
}

void Logger::Open(std::string_view name, std::ios_base::openmode mode) {
  std::call_once(open_once_, [&] {
    namespace winpath = platform::winpath;
    const platform::WString folder = winpath::Join(platform::TempPathW(), u"Quillon\\Tessaro");
    const std::string file_name = std::string(name) + ".log";
    file_path_ = winpath::Join(folder, platform::Utf8ToUtf16(file_name));
    file_ = platform::OpenAppendingFile(folder, file_name, /*truncate=*/!(mode & std::ios::app));
    file_open_ = file_.is_open();
    running_.store(true, std::memory_order_release);
    try {
      writer_ = platform::StartThread([this] { WriterThread(); });
    } catch (const std::system_error&) {
      // Without a writer nothing would ever leave the queue: the logger stays closed instead.
      running_.store(false, std::memory_order_release);
      file_.Close();
      file_open_ = false;
      return;
    }
    Push(fmt::format("\n\n{}\n{}[{}.{}] log start", kRule, FormatLogTime(), platform::CurrentThreadId(), process_id_));
    platform::SetProblemLog(&LogLayerProblem);
  });
}

void Logger::Close() {
  if (file_open_) {
    Push(fmt::format("{}[{}.{}] log end\n{}", FormatLogTime(), platform::CurrentThreadId(), process_id_, kRule));
  }
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    running_.store(false, std::memory_order_release);
    queue_signal_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
  std::deque<std::string> rest;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    rest.swap(queue_);
  }
  if (file_open_) {
    for (const std::string& item : rest) WriteItem(item);
    file_.Close();
    file_open_ = false;
  }
}

void Logger::Push(std::string_view text) {
  if (!IsRunning()) return;
  try {
    Queue(std::string(text));
  } catch (...) {
    // As for Log: the logger has nowhere to report its own failure.
  }
}

void Logger::QueueLine(const LogLocation& location, uint32_t thread_id, std::string_view message) {
  Queue(fmt::format("{}[{}.{}][{}]: {}", FormatLogTime(), thread_id, process_id_,
                    location.function_name ? location.function_name : "", message));
}

void Logger::Queue(std::string item) {
  CutLongLine(item);
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    // A line that lost the race with Close would never be written: don't keep it.
    if (!running_.load(std::memory_order_relaxed)) return;
    queue_.push_back(std::move(item));
  }
  queue_signal_.notify_one();
}

void Logger::WriterThread() {
  std::deque<std::string> batch;
  bool stopped = false;
  while (!stopped) {
    {
      std::unique_lock<std::mutex> lock(queue_lock_);
      queue_signal_.wait(lock, [this] { return !queue_.empty() || !running_.load(std::memory_order_relaxed); });
      stopped = !running_.load(std::memory_order_relaxed);
      batch.swap(queue_);
    }
    for (; !batch.empty(); batch.pop_front()) WriteItem(batch.front());
  }
}

void Logger::WriteItem(const std::string& item) {
  // Each item goes out in one write of its own, so the file is whole up to the last line written.
  std::string line;
  line.reserve(item.size() + 1);
  line += item;
  line += '\n';
  file_.Append(line);
}

}  // namespace base
