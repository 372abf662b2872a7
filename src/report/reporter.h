// The installer's reporter: the analytics client behind the reporting door (base::Report). Every
// event of the installer passes the door; the reporter, plugged in by Init, carries the first events
// on its worker thread and, once the worker has handed one over, hands each event to the analytics
// client on the thread that reports it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "report_sdk/report/signet_client.h"

namespace velmora_report {

class ReportWorker;

class Reporter {
 public:
  // The process's reporter, made on first use.
  static Reporter& GetInstance();
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Plugs the reporter in behind the door: from now on every event reaches the analytics client,
  // which holds those reported before Init until it starts.
  void PlugIn();

  // Starts the analytics client with the configuration, hands it the fixed parameters and the
  // per-event getters, starts a new worker (an older one is drained afterwards) and plugs the
  // reporter in behind the door. A worker thread that cannot start throws std::system_error.
  void Init(const report_sdk::SignetConfig& config, const report_sdk::SignetParams& fixed,
            const report_sdk::SignetParamGetters& getters);

  // Reports through the door: the event log sink when it is on, then the analytics client once
  // Init has run. Copies what it keeps; never fails towards the caller.
  void Report(const std::string& name, const std::map<std::string, std::string>& params);

  // Takes the worker out and drains and joins it; later events go straight to the analytics
  // client. A report racing this is either queued before the drain or handed over directly.
  void DestroyWorker();

 private:
  friend class ReporterSink;
  Reporter();

  // Behind the door: to the worker while no queued event has been handed over, else directly.
  void Deliver(const std::string& name, const report_sdk::SignetParams& params);
  std::shared_ptr<ReportWorker> CurrentWorker();

  report_sdk::SignetParams fixed_;
  report_sdk::SignetParamGetters getters_;
  std::atomic<bool> direct_{false};
  std::mutex worker_mutex_;  // guards the pointer only; never held while calling out
  std::shared_ptr<ReportWorker> worker_;
};

}  // namespace velmora_report
