/*
 * Builds the remote upload path of a diagnosis archive from today's local date, the machine guid
 * and the archive id.
 */
#include "src/tool/diagnosis_remote_path.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "base/clock.h"
#include "platform/core/local_time.h"
#include "probe/machine_guid.h"

namespace feedback {

std::string DiagnosisDateText() {
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(base::CurrentClock().WallNow().time_since_epoch()).count();
  const std::tm local = platform::LocalCalendarTime(seconds);
  char text[32] = {};
  // The result is ten characters, which fits the 32-character buffer with room to spare.
  std::strftime(text, sizeof text, "%Y/%m/%d", &local);
  return text;
}

std::string DiagnosisRemotePath(const std::string& id) {
  return fmt::format("tessaro/diagnosis/{}/{}/{}.7z", DiagnosisDateText(), base::vezk_guid::GetMachineGuid(), id);
}

}  // namespace feedback
