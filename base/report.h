// The reporting door: every analytics event of the system passes through base::Report.
//
//   base::Report("installer_stage", {{"state", "3"}, {"error", "0"}});
//
// Every event goes to the event-log test sink (base/event_log.h) when the machine's settings turn
// it on, then to the sink plugged in: the installer's reporter plugs itself in at start-up
// (SetReportSink). The plugged sink is held for the length of each call, so unplugging it while
// other threads report is safe.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace base {

using ReportParams = std::map<std::string, std::string>;

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Called on the reporting thread; any thread may report.
  virtual void Report(const std::string& name, const ReportParams& params) = 0;
};

// Plugs a sink in (nullptr unplugs it). Safe while other threads report.
void SetReportSink(std::shared_ptr<ReportSink> sink);
void ResetReportSink();

// Never fails and never throws; a sink's exception is logged.
void Report(const std::string& name, const ReportParams& params);

}  // namespace base
