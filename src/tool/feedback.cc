#include "src/tool/feedback.h"

#include "base/report.h"

namespace feedback {

// The installer's common parameters come with its reporter; until then the event carries the
// caller's keys only.
void ReportDiskConfirm(std::map<std::string, std::string>& params) { base::Report("installer_disk_confirm", params); }

}  // namespace feedback
