/*
 * Builds a version 4 GUID from 16 bytes that getrandom supplies. When machine.json's "faults"
 * object switches CoCreateGuid on, it fails with the out-of-memory error instead.
 */
#include "platform/shell/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/core/machine_json.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

bool FaultSwitchedOn() {
  nlohmann::json faults = MachineJson()["faults"];
  return faults.is_object() && faults.value("CoCreateGuid", false);
}

Result<> FillRandom(uint8_t* bytes, size_t size) {
  size_t got = 0;
  // getrandom can return fewer bytes than asked or be interrupted, so the loop keeps asking for
  // the rest and retries on EINTR.
  while (got < size) {
    ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<>::Failure(WinErrorFromErrno(errno), "getrandom");
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Result<Guid> CreateGuid() {
  if (FaultSwitchedOn()) return Result<>::Failure(kErrorNotEnoughMemory, "CoCreateGuid fault switched on");
  uint8_t bytes[16];
  RETURN_IF_FAILED(FillRandom(bytes, sizeof bytes));
  Guid made;
  std::memcpy(&made.data1, bytes, 4);
  std::memcpy(&made.data2, bytes + 4, 2);
  std::memcpy(&made.data3, bytes + 6, 2);
  std::memcpy(made.data4, bytes + 8, 8);
  // Keeps the low 12 bits and puts 4 in the top nibble; for example, 0xABCD becomes 0x4BCD.
  made.data3 = static_cast<uint16_t>((made.data3 & 0x0FFF) | 0x4000);  // version 4: random
  made.data4[0] = static_cast<uint8_t>((made.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return made;
}

}  // namespace platform
