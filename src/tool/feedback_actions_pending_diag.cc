// TEMPORARY, removed at the merge of the diagnosis work, which brings the real feedback actions:
// until then the boxes' help buttons ask the shell to open the page and start no diagnosis.
#include "src/tool/feedback_actions.h"

#include "base/log.h"
#include "base/text_conv.h"
#include "platform/process/shell_execute.h"

namespace feedback {

void OpenUrlWithDiagnosis(const std::string& url, bool with_diagnosis) {
  // The link carries an access token: it is not logged.
  const platform::ShellOpenResult opened = platform::ShellOpen({Utf8ToWide(url)});
  TLOG("help page opened: error {}; diagnosis {} (not built yet)", opened.error, with_diagnosis);
}

void OpenFeedbackPage(bool with_diagnosis) {
  TLOG("feedback page not built yet; diagnosis {}", with_diagnosis);
}

}  // namespace feedback
