/*
 * Report first writes the event to the event log. It then copies the plugged sink's shared pointer
 * under the lock and calls the sink outside the lock. A concurrent SetReportSink can therefore
 * replace or clear the sink while the old one stays alive until its call returns.
 */
#include "base/report.h"

#include <exception>
#include <mutex>

#include "base/event_log.h"
#include "base/log.h"

namespace base {
namespace {

std::mutex sink_lock;
std::shared_ptr<ReportSink>& PluggedSink() {
  // A function-local static is created on first use, so the sink exists before SetReportSink or
  // Report can reach it.
  static std::shared_ptr<ReportSink> sink;
  return sink;
}

std::shared_ptr<ReportSink> CurrentSink() {
  std::lock_guard<std::mutex> lock(sink_lock);
  return PluggedSink();
}

}  // namespace

void SetReportSink(std::shared_ptr<ReportSink> sink) {
  std::lock_guard<std::mutex> lock(sink_lock);
  PluggedSink() = std::move(sink);
}

void ResetReportSink() { SetReportSink(nullptr); }

void Report(const std::string& name, const ReportParams& params) {
  AppendEventLog(name, params);
  std::shared_ptr<ReportSink> sink = CurrentSink();
  if (!sink) return;
  try {
    sink->Report(name, params);
  } catch (const std::exception& e) {
    TLOG("report {} failed: {}", name, e.what());
  }
}

}  // namespace base
