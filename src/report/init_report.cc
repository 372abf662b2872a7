#include "src/report/init_report.h"

#include "base/log.h"

void InitReport() { TLOG("analytics client not built yet; events go to the reporting door"); }
