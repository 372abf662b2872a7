// Which of five known security products the machine has, as the product's main program found them
// in the Security Center's antivirus list and stored them: each product owns one decimal digit of
// the stored number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/wide_text.h"

namespace probe {

struct SecurityProduct {
  platform::WString name;  // found by a case-sensitive substring search of a display name
  int32_t weight;
};
// In the order the detection tries them.
const std::vector<SecurityProduct>& SecuritySoftwareTable();

class SecuritySoftwareDetector {
 public:
  // The stored sum of weights, or 0 while none is stored (then asked again on the next call). In
  // the product's main program ("Tessaro.exe" in the executable's name) the first call also starts
  // one detection in the background, without waiting for it.
  static int32_t GetType();
  // The display names of the antivirus products that the Security Center lists, in its order;
  // empty when it cannot be asked.
  static std::vector<platform::WString> QueryAntiVirusProducts();
  // Detects and stores the sum (0 included) under the product key of HKEY_LOCAL_MACHINE.
  static void DetectAndStore();
  static void ThreadProc();
};

}  // namespace probe
