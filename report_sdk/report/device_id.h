// The analytics client's own device id: made like the machine sequence id, from the same sources,
// but kept in a shared section and a profile of its own, so that each id is cached and reused apart.
#pragma once

#include <span>
#include <string>

#include "probe/seq_id_generator.h"

namespace RXMacID {

class CSeqIDGenerator : public base::vezk_guid::CSeqIDGenerator {
 public:
  // The id bytes, with the profile under "<application data>\Quillon\signet".
  void Generate(std::span<uint8_t> id) { GenerateWithProfile(id, u"signet"); }
};

}  // namespace RXMacID

namespace report_sdk {

// 32 lower-case hexadecimal digits, computed on the first call (once among the running processes
// of this executable) and the same for the rest of the process. Safe from any thread.
const std::string& SignetDeviceIdText();

}  // namespace report_sdk
