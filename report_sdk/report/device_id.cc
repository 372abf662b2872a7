#include "report_sdk/report/device_id.h"

#include "platform/core/no_destructor.h"
#include "probe/machine_guid.h"

namespace report_sdk {

const std::string& SignetDeviceIdText() {
  // Never destroyed: the client's threads may still read it while the process exits.
  static const platform::NoDestructor<std::string> id(base::vezk_guid::SharedSectionId(
      ".RXGuid", [](std::span<uint8_t> value) { RXMacID::CSeqIDGenerator().Generate(value); }));
  return *id;
}

}  // namespace report_sdk
