#include "src/report/crash_filter.h"

#include "base/log.h"

namespace feedback {

void InstallCrashFilter() { TLOG("crash filter not built yet"); }

}  // namespace feedback
