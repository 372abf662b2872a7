#include "probe/processor_brand.h"

namespace base::vezk_guid {

// SEAM: reads the brand through the layer's CPUID once that lands; until then no brand.
bool ReadProcessorBrand(std::string* brand) {
  brand->clear();
  return false;
}

}  // namespace base::vezk_guid
