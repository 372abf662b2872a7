// Starting the installer's reporting.
#pragma once

#include "report_sdk/report/signet_config.h"

namespace report {

// Starts the analytics client behind the reporter with the installer's settings, its fixed
// parameters and per-event getters, and, once per process, the virtualization probe in the
// background.
void InitReport();

// The application key and the analytics host of the settings, debug mode from the machine's
// "DEV_enable_signet_debug" (exactly 1), and the event database's folder (made when missing).
void FillSignetConfig(report_sdk::SignetConfig& config);

}  // namespace report
