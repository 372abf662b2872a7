// Log calls of the analytics client. Write
//
//   SIGNET_LOG(Signet::kLogError) << "db query error:" << error.what();
//
// and the line goes to the client's own log (logger.h) with the calling function's qualified name
// ("RequestStorage::Init"). While logging is off or stopped a call costs one flag test: nothing
// after the macro is evaluated, and the logger is never made.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/wide_text.h"
#include "report_sdk/report/utils/log/log_record.h"

namespace Signet {

// Outside debug mode the client logs nothing for the rest of the process; set once at start-up,
// before the client's threads start, and never cleared.
void SetLoggingOff();
// Set when the process's logger is torn down at exit.
void SetLoggingStopped();
// Neither off nor stopped.
bool LoggingActive();

// "Signet::Logger::Start" out of "void Signet::Logger::Start()"; "operator ()" inside a lambda.
std::string QualifiedFunctionName(std::string_view signature);

}  // namespace Signet

namespace report_sdk {

// One log call: collects the message and hands the line to the logger when it goes out of scope.
class SignetLogLine {
 public:
  SignetLogLine(int level, const char* source_file, const char* signature, int line);
  ~SignetLogLine();
  SignetLogLine(const SignetLogLine&) = delete;
  SignetLogLine& operator=(const SignetLogLine&) = delete;

  // UTF-8 text.
  SignetLogLine& operator<<(std::string_view text);
  SignetLogLine& operator<<(const char* text) { return *this << std::string_view(text); }
  template <std::integral Number>
    requires(!std::same_as<Number, bool> && !std::same_as<Number, char>)
  SignetLogLine& operator<<(Number number) {
    return *this << std::string_view(std::to_string(number));
  }

 private:
  int level_;
  const char* source_file_;
  const char* signature_;
  int line_;
  uint32_t thread_id_;
  platform::WString message_;
};

}  // namespace report_sdk

namespace Signet {
// Gives the conditional in SIGNET_LOG a void second branch.
struct LogLineEnd {
  void operator&(const report_sdk::SignetLogLine&) const {}
};
}  // namespace Signet

namespace report_sdk {

#define SIGNET_LOG(level)    \
  !::Signet::LoggingActive() \
      ? (void)0              \
      : ::Signet::LogLineEnd() & ::report_sdk::SignetLogLine(level, __FILE__, __PRETTY_FUNCTION__, __LINE__)

}  // namespace report_sdk
