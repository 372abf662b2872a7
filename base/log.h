// Log call sites. Write
//
//   TLOG("install dir:{} free:{}", WideToUtf8(dir), free_mb);
//
// anywhere: the line carries the calling function's plain name and the calling thread's id. While
// the logger is not running a call costs one flag test: the arguments are neither evaluated nor
// formatted. Arguments: narrow text, integers, booleans ("true"/"false"), doubles, pointers
// ("0x1f"); wide text must be converted first. Up to six arguments.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/log_location.h"
#include "base/logger.h"
#include "platform/core/thread_info.h"

namespace base {

// One prepared call: the pattern (a literal, not copied), the calling thread's id and the location.
class LogStatement {
 public:
  LogStatement(const char* pattern, uint32_t thread_id, const LogLocation& location)
      : pattern_(pattern), thread_id_(thread_id), location_(location) {}

  template <typename... Args>
  void Write(const Args&... args) const {
    static_assert(sizeof...(Args) <= 6, "a log call takes at most six arguments");
    Logger::Instance().Log(pattern_, location_, thread_id_, args...);
  }

 private:
  std::string_view pattern_;
  uint32_t thread_id_;
  LogLocation location_;
};

#define TLOG(pattern, ...)                                                                             \
  do {                                                                                                 \
    if (::base::Logger::Instance().IsRunning()) {                                                      \
      TLOG_DEFINE_LOCATION(tlog_location_);                                                            \
      ::base::LogStatement(pattern, ::platform::CurrentThreadId(), tlog_location_).Write(__VA_ARGS__); \
    }                                                                                                  \
  } while (false)

}  // namespace base
