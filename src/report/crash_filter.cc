#include "src/report/crash_filter.h"

#include "base/log.h"

namespace feedback {

void CrashFilter::Install() { TLOG("crash handler not built yet"); }

}  // namespace feedback
