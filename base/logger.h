// The process's diagnostic log: "velmora_install.log" in the product's temporary folder, one section
// per run. Callers format their own line and queue it; one writer thread writes the queue, so no
// caller waits for the disk. Call sites use TLOG (base/log.h), not this class directly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <ios>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include <fmt/core.h>

#include "base/log_location.h"
#include "platform/core/wide_text.h"
#include "platform/files/append_file.h"

namespace platform {
template <typename T>
class NoDestructor;
}  // namespace platform

namespace base {

namespace log_detail {

template <typename T>
constexpr bool kIsWideText = std::is_same_v<T, std::u16string> || std::is_same_v<T, std::u16string_view> ||
                             std::is_same_v<std::decay_t<T>, const char16_t*> ||
                             std::is_same_v<std::decay_t<T>, char16_t*>;

// Object pointers other than C strings are written as addresses ("0x1f").
template <typename T>
decltype(auto) Adapt(const T& value) {
  static_assert(!kIsWideText<T>, "log text is narrow: convert wide text with WideToUtf8 first");
  using Decayed = std::decay_t<T>;
  if constexpr (std::is_pointer_v<Decayed> && !std::is_function_v<std::remove_pointer_t<Decayed>> &&
                !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Decayed>>, char>) {
    return static_cast<const void*>(value);
  } else {
    return (value);
  }
}

// The pattern applied to type-erased arguments, or the pattern as it stands when it can't be.
std::string FormatErased(std::string_view pattern, fmt::format_args args);

template <typename... Adapted>
std::string FormatAdapted(std::string_view pattern, const Adapted&... adapted) {
  return FormatErased(pattern, fmt::make_format_args(adapted...));
}

}  // namespace log_detail

// The message of a log call: each "{}" takes the next argument by the {fmt} rules, "{{" and "}}"
// are single braces, arguments beyond the placeholders are left out. A pattern that can't be
// applied to its arguments (malformed, or more placeholders than arguments) is written as it
// stands, so a bad pattern never costs the line or the caller.
template <typename... Args>
std::string FormatLogMessage(std::string_view pattern, const Args&... args) {
  return log_detail::FormatAdapted(pattern, log_detail::Adapt(args)...);
}

// The time text of a line: "[MM-DD hh:mm:ss.mmm] " in the machine's local time.
std::string FormatLogTime();
std::string FormatLogTime(std::chrono::system_clock::time_point when);

class Logger {
 public:
  // The one logger. It stays usable for the whole life of the process; at exit a still-running
  // logger is closed, so its end banner and queued lines reach the file.
  static Logger& Instance();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens "<temp>\Quillon\Tessaro\<name>.log" with `mode` added to write and binary (std::ios::app
  // continues the file, anything else starts it empty), starts the writer and queues the start
  // banner. Only the first call in a process does anything. A folder or file that can't be made
  // leaves the logger running without a file, and nothing is reported; so does a folder that leads
  // out of the machine through a link, or a link at the file's place.
  void Open(std::string_view name, std::ios_base::openmode mode);
  // Queues the end banner, stops the writer and writes the rest. Harmless when repeated or when
  // the logger was never opened.
  void Close();

  bool IsRunning() const noexcept { return running_.load(std::memory_order_acquire); }

  // One line "<time>[<thread>.<process>][<function>]: <message>". Never throws.
  template <typename... Args>
  void Log(std::string_view pattern, const LogLocation& location, uint32_t thread_id, const Args&... args) {
    if (!IsRunning()) return;
    try {
      QueueLine(location, thread_id, FormatLogMessage(pattern, args...));
    } catch (...) {
      // Nothing can be reported from the logger itself: the line is lost.
    }
  }

  // Queues finished text as one item (the writer adds the line feed). Never throws.
  void Push(std::string_view text);

  // A line longer than this is cut there and marked, so one call cannot fill the disk.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

 private:
  friend class platform::NoDestructor<Logger>;
  Logger();
  ~Logger() = default;

  void WriterThread();
  void Queue(std::string item);
  void QueueLine(const LogLocation& location, uint32_t thread_id, std::string_view message);
  void WriteItem(const std::string& item);
  static void CloseAtExit();

  platform::WString file_path_;
  platform::AppendingFile file_;
  bool file_open_ = false;  // set before the writer starts, read only by the thread that opens and closes
  std::atomic<bool> running_{false};
  std::mutex queue_lock_;
  std::condition_variable queue_signal_;
  std::thread writer_;
  std::once_flag open_once_;
  std::deque<std::string> queue_;
  const uint32_t process_id_;
};

}  // namespace base
