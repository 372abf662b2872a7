#include "report_sdk/report/device_id.h"

#include "probe/machine_guid.h"

const std::string& SignetDeviceIdText() {
  static const std::string* id = new std::string(base::vezk_guid::SharedSectionId(
      ".RXGuid", [](std::span<uint8_t> value) { RXMacID::CSeqIDGenerator().Generate(value); }));
  return *id;
}
