// One line of the client's log, as queued and as written.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/wide_text.h"

namespace Signet {

enum LogLevel : int {
  kLogStart = 0,  // written as Info
  kLogInfo = 1,
  kLogWarn = 2,
  kLogError = 3,
};

// Local calendar time to the millisecond.
struct LogTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

LogTime LocalLogTime(std::chrono::system_clock::time_point when);

struct LogRecord {
  int level = kLogInfo;
  std::string source_file;  // at most 259 characters
  std::string function;     // at most 259 characters
  int line = 0;
  uint32_t thread_id = 0;
  platform::WString message;
  LogTime time;
};

// Cuts the names to what a record keeps and stamps it with the current local time.
LogRecord MakeLogRecord(int level, std::string_view source_file, std::string_view function, int line,
                        uint32_t thread_id, platform::WString message);

// "2024-05-01 08:09:10:011"
std::string FormatLogTime(const LogTime& time);
// "<time> [tid=<id>][<level>][<file name>:<function>@:<line>] <message>\n", the file name being
// what follows the source path's last separator.
std::string FormatLogLine(const LogRecord& record);

}  // namespace Signet
