#include "src/report/reporter.h"

#include "base/log.h"
#include "base/report.h"

namespace velmora_report {

Reporter& Reporter::GetInstance() {
  static Reporter reporter;
  return reporter;
}

void Reporter::Report(const std::string& name, const std::map<std::string, std::string>& params) {
  base::Report(name, params);
}

void Reporter::DestroyWorker() { TLOG("the reporter has no worker yet"); }

}  // namespace velmora_report
