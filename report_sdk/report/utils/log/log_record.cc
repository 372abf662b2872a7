/*
 * Builds log records and turns them into text lines. MakeLogRecord shortens the file and function
 * names and stamps the record with the local time from LocalLogTime. FormatLogLine then renders
 * the record, using FormatLogTime, the level's name and the part of the source path after its last
 * separator.
 */
#include "report_sdk/report/utils/log/log_record.h"

#include <fmt/format.h>

#include <ctime>

#include "platform/core/local_time.h"

namespace Signet {
namespace {

// substr keeps the first 259 bytes of a longer name; a shorter name passes unchanged.
constexpr size_t kNameLimit = 259;

// kLogStart and any value outside the enum print as Info.
const char* LevelName(int level) {
  switch (level) {
    case kLogWarn: return "Warn";
    case kLogError: return "Error";
    default: return "Info";
  }
}

// Either separator counts: "a/b\\c.cc" gives "c.cc". A path with neither stays whole, and a
// trailing separator gives an empty name.
std::string_view FileName(std::string_view path) {
  size_t last = path.find_last_of("\\/");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace

LogTime LocalLogTime(std::chrono::system_clock::time_point when) {
  // Both values are floored, so the difference stays within 0..999 even before the epoch: -500 ms
  // gives ms -500 and seconds -1, so the millisecond is 500.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  const std::tm local = platform::LocalCalendarTime(seconds);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ms - seconds * 1000)};
}

LogRecord MakeLogRecord(int level, std::string_view source_file, std::string_view function, int line,
                        uint32_t thread_id, platform::WString message) {
  return {level,     std::string(source_file.substr(0, kNameLimit)), std::string(function.substr(0, kNameLimit)),
          line,      thread_id,
          std::move(message), LocalLogTime(std::chrono::system_clock::now())};
}

std::string FormatLogTime(const LogTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}:{:03}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     t.millisecond);
}

std::string FormatLogLine(const LogRecord& record) {
  return fmt::format("{} [tid={}][{}][{}:{}@:{}] {}\n", FormatLogTime(record.time), record.thread_id,
                     LevelName(record.level), FileName(record.source_file), record.function, record.line,
                     platform::Utf16ToUtf8(record.message));
}

}  // namespace Signet
