#include "report_sdk/report/utils/log/log.h"

#include <atomic>

#include "base/log_location.h"
#include "platform/core/thread_info.h"
#include "report_sdk/report/utils/log/logger.h"

namespace Signet {
namespace {

std::atomic<bool> g_logging_off{false};
std::atomic<bool> g_logging_stopped{false};

}  // namespace

void SetLoggingOff() { g_logging_off = true; }

void SetLoggingStopped() { g_logging_stopped = true; }

bool LoggingActive() { return !g_logging_off && !g_logging_stopped; }

std::string QualifiedFunctionName(std::string_view signature) {
  using namespace base::log_detail;
  std::string_view s = StripTemplateBindings(signature);
  if (EndsInLambda(s)) return "operator ()";
  const size_t close = s.rfind(')');
  const size_t open = close == kNone ? kNone : MatchBackward(s, close, '(', ')');
  if (open == kNone) return PlainFunctionName(signature);
  const std::string_view head = TrimRight(s.substr(0, open));
  // Back over the qualified name: identifiers, "::", a destructor's "~" and template arguments.
  // An anonymous namespace ("{anonymous}::") ends it.
  size_t begin = head.size();
  while (begin > 0) {
    const char c = head[begin - 1];
    if (IsIdentChar(c) || c == ':' || c == '~') {
      --begin;
    } else if (c == '>' && MatchBackward(head, begin - 1, '<', '>') != kNone) {
      begin = MatchBackward(head, begin - 1, '<', '>');
    } else {
      break;
    }
  }
  std::string_view name = head.substr(begin);
  while (name.starts_with("::")) name.remove_prefix(2);
  // The library's own namespace is no part of the names the log has always carried.
  constexpr std::string_view kOwn = "report_sdk::";
  if (name.starts_with(kOwn)) name.remove_prefix(kOwn.size());
  // Operators and other forms that end in symbols: their plain name.
  return name.empty() ? PlainFunctionName(signature) : std::string(name);
}

}  // namespace Signet

namespace report_sdk {

SignetLogLine::SignetLogLine(int level, const char* source_file, const char* signature, int line)
    : level_(level),
      source_file_(source_file),
      signature_(signature),
      line_(line),
      thread_id_(platform::CurrentThreadId()) {}

SignetLogLine::~SignetLogLine() {
  if (!Signet::LoggingActive()) return;
  try {
    Signet::Logger::Instance().Write(level_, source_file_, Signet::QualifiedFunctionName(signature_), line_,
                                     thread_id_, std::move(message_));
  } catch (...) {
    // Logging never reports its own failures to the code that logs.
  }
}

SignetLogLine& SignetLogLine::operator<<(std::string_view text) {
  if (Signet::LoggingActive()) message_ += platform::Utf8ToUtf16(text);
  return *this;
}

}  // namespace report_sdk
