#include "src/tool/feedback_actions.h"

#include "base/text_conv.h"
#include "common/web_link.h"
#include "probe/machine_guid.h"
#include "src/config/global_config.h"
#include "src/tool/diagnosis_start.h"
#include "src/tool/feedback_texts.h"

namespace feedback {
namespace {

// Only a web address: the join link comes from a service or the settings. Shown normally, not
// waited for; a page that cannot be opened changes nothing else. The address is never logged: a
// join link carries the group's token.
void OpenPage(const std::string& url) { common::OpenWebLink(base::Utf8ToWide(url)); }

}  // namespace

void OpenUrlWithDiagnosis(const std::string& url, bool with_diagnosis) {
  OpenPage(url);
  if (with_diagnosis) StartDiagnosis(ErrorCodeText());
}

void OpenFeedbackPage(bool with_diagnosis) {
  const std::string error_code_text = ErrorCodeText();
  // The page names a diagnosis only when an archive may come of it.
  const std::string info = with_diagnosis ? StartDiagnosis(error_code_text).value_or(error_code_text) : error_code_text;
  OpenPage(BuildFeedbackUrl(base::vezk_guid::GetMachineGuid(), kProductTag, info, config::GetInstallerVersion()));
}

}  // namespace feedback
