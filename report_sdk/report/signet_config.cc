#include "report_sdk/report/signet_config.h"

#include "platform/core/no_destructor.h"

namespace report_sdk {

namespace {

// Never destroyed: threads of the client may still read it while the process exits.
SignetConfig& Stored() {
  static platform::NoDestructor<SignetConfig> config;
  return *config;
}

}  // namespace

const SignetConfig& StoredSignetConfig() { return Stored(); }

void StoreSignetConfig(const SignetConfig& config) {
  if (&config != &Stored()) Stored() = config;
}

}  // namespace report_sdk
