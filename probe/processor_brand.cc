#include "probe/processor_brand.h"

#include <cstdint>
#include <cstring>

#include "platform/hardware/cpuid.h"

namespace base::vezk_guid {

bool ReadProcessorBrand(std::string* brand) {
  brand->clear();
  // A processor without the brand leaves answers them with unrelated data; ask how far it goes.
  if (platform::Cpuid(0x80000000).eax < 0x80000004) return false;
  char buffer[49] = {};
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    platform::CpuidRegisters r = platform::Cpuid(0x80000002 + leaf);
    const uint32_t registers[] = {r.eax, r.ebx, r.ecx, r.edx};
    std::memcpy(buffer + 16 * leaf, registers, sizeof registers);
  }
  if (buffer[0] == '\0') return false;
  brand->assign(buffer);
  return true;
}

}  // namespace base::vezk_guid
