#include "report_sdk/report/transport_mgr.h"

#include "base/log.h"

TransportMgr& TransportMgr::Instance() {
  static TransportMgr instance;
  return instance;
}

void TransportMgr::Stop() { TLOG("analytics transport not built yet; nothing to stop"); }
