// The routes of the service listeners. Every route is wrapped alike: the request is recorded in
// the statistics, its signature checked (a failed check answers 401), and the control
// interface's faults applied before the route's own handler runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <httplib.h>

#include "tools/devserver/config.h"
#include "tools/devserver/connect_proxy.h"
#include "tools/devserver/fault_plan.h"
#include "tools/devserver/request_log.h"
#include "tools/devserver/signed_request.h"

namespace devserver {

// What the routes share; it outlives the listeners.
struct ServerContext {
  const DevserverConfig& config;
  RequestLog& log;
  FaultPlan& faults;
  ConnectProxy& proxy;
};

// A handler may add what it learns (a multipart body's parts) to the request's record.
using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&, RequestRecord&)>;

class RouteTable {
 public:
  void Get(std::string pattern, RouteHandler handler);
  void Post(std::string pattern, SigningFamily family, RouteHandler handler);
  // Registers the routes on a listener in the order they were added (the first match answers).
  void InstallOn(httplib::Server& server, const std::string& listener, ServerContext& context) const;

 private:
  struct Route {
    bool post;
    std::string pattern;
    SigningFamily family;
    RouteHandler handler;
  };
  std::vector<Route> routes_;
};

// A JSON answer {"code": code, "msg": message}.
void AnswerCode(httplib::Response& response, int status, int code, const std::string& message);

}  // namespace devserver
