#include "src/tool/feedback_actions.h"

#include "base/program_runner.h"
#include "base/text_conv.h"
#include "probe/machine_guid.h"
#include "src/config/global_config.h"
#include "src/tool/diagnosis_start.h"
#include "src/tool/feedback_texts.h"

namespace feedback {
namespace {

// Shown normally, not waited for; a page that cannot be opened changes nothing else. The address
// is never logged: a join link carries the group's token.
void OpenPage(const std::string& url) {
  uint32_t ignored = 0;
  base::ShellExecuteAndWait(base::Utf8ToWide(url), u"", ignored, /*wait=*/false, u"", /*show=*/true, 0);
}

}  // namespace

void OpenUrlWithDiagnosis(const std::string& url, bool with_diagnosis) {
  OpenPage(url);
  if (!with_diagnosis) return;
  const std::string remote_path = StartDiagnosis();
  CopyDiagnosisInfoToClipboard(remote_path, ErrorCodeText());
}

void OpenFeedbackPage(bool with_diagnosis) {
  std::string info;
  if (with_diagnosis) {
    info = StartDiagnosis();
    CopyDiagnosisInfoToClipboard(info, ErrorCodeText());
  } else {
    info = ErrorCodeText();
  }
  OpenPage(BuildFeedbackUrl(base::vezk_guid::GetMachineGuid(), kProductTag, info, config::GetInstallerVersion()));
}

}  // namespace feedback
