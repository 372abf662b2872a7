/*
 * Starts the reporter in three steps, in order. InitReport sets the upload mode, local storage and
 * stop wait, and FillSignetConfig adds the keys, host, debug flag and database folder. The fixed
 * parameters and volatile getters are then built, and everything is handed to the reporter's Init.
 * A once flag keeps the detached virtualization probe to one thread per process, even if
 * InitReport runs again.
 */
#include "src/report/init_report.h"

#include <mutex>

#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/crash/thread_start.h"
#include "probe/virtualization_probe.h"
#include "report_sdk/report/analytics_settings.h"
#include "src/report/report_params.h"
#include "src/report/reporter.h"

namespace report {

// Only the fields assigned here change, so values the caller set beforehand, such as
// uploader_mode, survive. A missing debug value reads as 0, which turns debug off.
void FillSignetConfig(report_sdk::SignetConfig& config) {
  const report_sdk::SignetConfig settings = report_sdk::SignetConfigFromSettings();
  config.app_key = settings.app_key;
  config.debug_app_key = settings.debug_app_key;
  config.report_host = settings.report_host;
  config.report_port = settings.report_port;
  config.debug =
      base::reg::GetQword(platform::Hive::kLocalMachine, base::MultiInst::Instance().GetRegKey(base::kComponentProduct),
                          u"DEV_enable_signet_debug", 0) == 1;
  config.db_folder = base::WideToUtf8(base::MultiInst::Instance().GetDataSubDir(base::kDataDb, true));
}

void InitReport() {
  report_sdk::SignetConfig config;
  // These three are set before FillSignetConfig, which does not touch them.
  config.uploader_mode = 1;
  config.use_storage = 1;
  config.stop_wait_ms = 1000;
  FillSignetConfig(config);
  report_sdk::SignetParams fixed;
  param::InitFixedParams(fixed);
  report_sdk::SignetParamGetters getters;
  param::InitVolatileParams(getters);
  velmora_report::Reporter::GetInstance().Init(config, fixed, getters);
  static std::once_flag probe_once;
  // The thread is detached, so InitReport never waits for the probe. Only the first call starts
  // it, while Init on the reporter runs on every call.
  std::call_once(probe_once, [] { platform::StartThread(param::VirtualizationProbeThread).detach(); });
}

}  // namespace report
