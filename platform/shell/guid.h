// CoCreateGuid: a fresh random (version 4) GUID.
#pragma once

#include <cstdint>

#include "platform/core/result.h"

namespace platform {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// Fails when the system has no randomness to give, or when machine.json says
// "faults": {"CoCreateGuid": true}.
Result<Guid> CreateGuid();

}  // namespace platform
