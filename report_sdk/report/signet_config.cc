#include "report_sdk/report/signet_config.h"

namespace {

// Never destroyed: threads of the client may still read it while the process exits.
SignetConfig& Stored() {
  static SignetConfig* config = new SignetConfig;
  return *config;
}

}  // namespace

const SignetConfig& StoredSignetConfig() { return Stored(); }

void StoreSignetConfig(const SignetConfig& config) {
  if (&config != &Stored()) Stored() = config;
}
