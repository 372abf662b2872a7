// The control listener (plain HTTP, loopback), apart from the service paths:
//   GET  /__stats    the statistics (RequestLog::ToJson), with the proxy's under "proxy"
//                    (ConnectProxy::ToJson)
//   POST /__control  {"fault": {...}} adds a fault (FaultPlan), {"reset": true} clears the faults
//                    and the statistics; both may come in one object. 400 with {"error": ...}
//                    when the command is wrong.
#pragma once

#include <httplib.h>

#include "tools/devserver/routes.h"

namespace devserver {

void InstallControlRoutes(httplib::Server& server, ServerContext& context);

}  // namespace devserver
