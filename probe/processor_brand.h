// The processor's brand string from the extended CPUID leaves.
#pragma once

#include <string>

namespace base::vezk_guid {

// The 48-byte brand up to its first zero byte, untrimmed; false when the processor has none (the
// leaves are missing or the first byte is zero).
bool ReadProcessorBrand(std::string* brand);

}  // namespace base::vezk_guid
