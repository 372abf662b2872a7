// The installer's reporter: every event the installer reports goes through it.
#pragma once

#include <map>
#include <string>

namespace velmora_report {

class Reporter {
 public:
  // The process's reporter, made on first use.
  static Reporter& GetInstance();

  // Hands the event on to the reporting door (base::Report). The analytics client and the
  // reporter's worker are not built yet, so nothing is queued and no parameters are added.
  void Report(const std::string& name, const std::map<std::string, std::string>& params);

  // Takes the report worker out of the reporter and destroys it; later events go straight on.
  // There is no worker yet: this only logs.
  void DestroyWorker();

 private:
  Reporter() = default;
};

}  // namespace velmora_report
