// "diagnosis.log", the summary of the machine and of the product's running processes that opens
// every diagnosis. Lines end with CR LF. The versions, the machine id and the channel are UTF-8;
// the display devices, the system facts and the process names are in the ANSI code page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/portable/feedback/diagnosis/diagnosis_folder.h"
#include "platform/process/process.h"

namespace diagnosis {

inline constexpr char kDiagnosisLogName[] = "diagnosis.log";

// The whole system's CPU usage since the previous reading (since the system started at the first):
// whole percent, 100 when no time passed, -1 when the system's times cannot be read (the previous
// reading then stays).
class SystemCpuMeter {
 public:
  int32_t Read(const std::optional<platform::SystemTimes>& times);

 private:
  uint64_t previous_idle_ = 0;
  uint64_t previous_total_ = 0;
};

// The summary's text.
std::string DiagnosisLogText();
// Writes it as the folder's "diagnosis.log"; a file that cannot be written stays unwritten.
void WriteDiagnosisLog(DiagnosisFolder& folder);

}  // namespace diagnosis
