#include "src/report/reporter.h"

#include <utility>

#include "base/log.h"
#include "base/report.h"
#include "report_sdk/report/transport_mgr.h"
#include "src/report/report_worker.h"

namespace velmora_report {

class ReporterSink : public base::ReportSink {
 public:
  void Report(const std::string& name, const base::ReportParams& params) override {
    Reporter::GetInstance().Deliver(name, params);
  }
};

Reporter& Reporter::GetInstance() {
  static Reporter reporter;
  return reporter;
}

// The transport is made first so that it outlives the reporter at exit: a worker drained by the
// destructor still hands its events to a live transport.
Reporter::Reporter() { report_sdk::TransportMgr::Instance(); }

Reporter::~Reporter() { DestroyWorker(); }

void Reporter::Init(const report_sdk::SignetConfig& config, const report_sdk::SignetParams& fixed,
                    const report_sdk::SignetParamGetters& getters) {
  report_sdk::SignetClient::InitSDK(config);
  fixed_ = fixed;
  getters_ = getters;
  report_sdk::SignetClient::set_common_params(fixed_);
  report_sdk::SignetClient::set_common_param_getters(getters_);
  auto worker = std::make_shared<ReportWorker>();
  std::shared_ptr<ReportWorker> older;
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    older = std::exchange(worker_, std::move(worker));
  }
  if (older) older->Stop();
  PlugIn();
}

void Reporter::PlugIn() { base::SetReportSink(std::make_shared<ReporterSink>()); }

void Reporter::Report(const std::string& name, const std::map<std::string, std::string>& params) {
  base::Report(name, params);
}

void Reporter::DestroyWorker() {
  std::shared_ptr<ReportWorker> worker;
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    worker = std::move(worker_);
  }
  // A reporter that still holds a copy finds it stopped and hands its event over itself.
  if (worker) worker->Stop();
}

std::shared_ptr<ReportWorker> Reporter::CurrentWorker() {
  std::lock_guard<std::mutex> lock(worker_mutex_);
  return worker_;
}

void Reporter::Deliver(const std::string& name, const report_sdk::SignetParams& params) {
  if (!direct_.load()) {
    if (std::shared_ptr<ReportWorker> worker = CurrentWorker()) {
      if (worker->Post([this, name, params] {
            report_sdk::SignetClient::Report(name, params, Signet::RequestPriority::kNormal);
            direct_.exchange(true);
          })) {
        return;
      }
    }
  }
  report_sdk::SignetClient::Report(name, params, Signet::RequestPriority::kNormal);
}

}  // namespace velmora_report
