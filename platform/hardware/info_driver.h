// The product's virtualization driver as this machine has it. Its device "\\.\InfoDriver" exists
// while a kernel-driver service whose image is a "cpuinfo_signed.sys" file of the machine runs; its
// one request answers whether the processor's virtualization is usable, from the processor facts
// (VMX or SVM in CPUID, and virtualization enabled in the firmware, processor feature 21).
// machine.json "vt_driver": {"open": false} makes the device fail to open, {"answer": N} sets the
// answer word, for tests.
#pragma once

#include <cstdint>
#include "platform/core/result.h"
#include "platform/core/wide_text.h"

namespace platform {

constexpr char16_t kInfoDriverDevice[] = u"\\\\.\\InfoDriver";
constexpr char16_t kInfoDriverImage[] = u"cpuinfo_signed.sys";
// The request: device type 0x22, function 0x800, buffered, any access.
constexpr uint32_t kIoctlVirtualizationState = 0x222000;
// The input word the driver requires with that request.
constexpr uint32_t kVirtualizationQueryWord = 0x56545154;  // "TQTV"
constexpr uint32_t kVirtualizationEnabled = 0x2000;
constexpr uint32_t kVirtualizationDisabled = 0x1000;

class InfoDriver {
 private:
  friend Result<InfoDriver> OpenInfoDriver(WStringView path);
  InfoDriver() = default;
};

// CreateFile of the device for reading and writing, existing only. Fails with 2 when the device does
// not exist (no such name, or the driver is not loaded), 5 when its open is switched to fail.
[[nodiscard]] Result<InfoDriver> OpenInfoDriver(WStringView path);

// DeviceIoControl with one 4-byte input word and one 4-byte output word: 0, or 1 (an unknown
// request) or 87 (a wrong input word), with the output left as it was.
uint32_t InfoDriverControl(const InfoDriver& device, uint32_t code, uint32_t input, uint32_t* output);

}  // namespace platform
