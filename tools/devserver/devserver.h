// The stand-in for the maker's services: two HTTPS listeners on loopback ("production" and
// "test", with the same routes), a plain-HTTP control listener, a CONNECT proxy to the two, the
// analytics endpoint and the diagnosis upload endpoint's two listeners, all on threads of their own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tools/devserver/analytics_endpoint.h"
#include "tools/devserver/certificates.h"
#include "tools/devserver/config.h"
#include "tools/devserver/diagnosis_endpoint.h"
#include "tools/devserver/diagnosis_uploads.h"
#include "tools/devserver/fault_plan.h"
#include "tools/devserver/machine_root_setup.h"
#include "tools/devserver/package_host.h"
#include "tools/devserver/request_log.h"
#include "tools/devserver/routes.h"

namespace devserver {

class Devserver {
 public:
  explicit Devserver(DevserverConfig config);
  ~Devserver();
  Devserver(const Devserver&) = delete;
  Devserver& operator=(const Devserver&) = delete;

  // Binds the ports asked for (0: any free port), trusts its CA and merges its settings in the
  // machine root, and starts answering. False with `error` set when any step fails.
  bool Start(const std::filesystem::path& root, const Ports& wanted, std::string* error);
  // The ports bound.
  const Ports& ports() const { return ports_; }
  // Ends the delays in progress and the listeners; returns once their threads have ended.
  void Stop();

 private:
  RouteTable ServiceRoutes();
  std::vector<httplib::Server*> Listeners();

  DevserverConfig config_;
  RequestLog log_;
  FaultPlan faults_;
  ConnectProxy proxy_;
  ServerContext context_{config_, log_, faults_, proxy_};
  ServerIdentity identity_;
  std::unique_ptr<httplib::SSLServer> production_;
  std::unique_ptr<httplib::SSLServer> test_;
  httplib::Server control_;
  PackageHost packages_{config_.packages};
  std::unique_ptr<AnalyticsEndpoint> analytics_;
  std::unique_ptr<DiagnosisUploads> uploads_;
  std::unique_ptr<DiagnosisEndpoint> diagnosis_;
  std::vector<std::thread> threads_;
  Ports ports_;
};

}  // namespace devserver
