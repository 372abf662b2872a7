/*
 * Gives the installer's boxes their shared window plumbing. A box reports its exposure once when
 * constructed and once when destroyed. Its window is created over a parent handle and centred
 * before the modal run. The help actions live in one process-wide slot under g_help_mutex.
 * CurrentBoxHelpActions copies that slot under the lock and fills each empty member with the
 * feedback library's function, so it never hands back an empty action.
 */
#include "src/wrapper/installer_box.h"

#include <limits>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "base/text_conv.h"
#include "platform/files/resources.h"
#include "src/config/global_config.h"
#include "src/tool/feedback_actions.h"

namespace wrapper {

namespace {

constexpr char16_t kDefaultTitle[] = u"QuillonTessaro";
constexpr int kIconGroup = 101;

std::mutex g_help_mutex;
// Empty members stand for the default feedback actions.
BoxHelpActions g_help;

}  // namespace

InstallerBox::InstallerBox(std::string card_id, std::string source_card_id)
    : card_id_(std::move(card_id)), source_card_id_(std::move(source_card_id)) {
  feedback::ReportFeedbackTipExposure(true, card_id_, source_card_id_);
}

InstallerBox::~InstallerBox() {
  // The window is destroyed before the exposure end is reported.
  Destroy();
  feedback::ReportFeedbackTipExposure(false, card_id_, source_card_id_);
}

void InstallerBox::InitWindow() {
  const platform::Result<const std::string*> icon =
      platform::FindOwnResource(platform::kRtGroupIcon, platform::ResourceKey(kIconGroup));
  // A missing icon resource leaves the window's default icons, without a log line.
  if (icon.ok()) SetIcons(**icon);
}

bool InstallerBox::CreateOver(uint64_t parent_window) {
  // A handle wider than the kit's is no window of this machine.
  const ui::WindowHandle owner =
      parent_window <= std::numeric_limits<ui::WindowHandle>::max() ? static_cast<ui::WindowHandle>(parent_window) : 0;
  if (Create(owner, BoxWindowTitle(), {})) return true;
  TLOG("box {} not shown: no window", card_id_);
  return false;
}

int InstallerBox::RunModal() {
  CenterWindow();
  return ShowModal();
}

void InstallerBox::ReportClick(const std::string& element_id, feedback::Params extra) const {
  feedback::ReportDialogClick(card_id_, source_card_id_, element_id, extra);
}

platform::WString BoxWindowTitle() {
  const std::string name = config::GlobalConfig().install_config.display_name.value_or("");
  // An absent and an empty display_name both give the default title.
  return name.empty() ? platform::WString(kDefaultTitle) : base::Utf8ToWide(name);
}

BoxHelpActions CurrentBoxHelpActions() {
  BoxHelpActions actions;
  {
    std::lock_guard<std::mutex> lock(g_help_mutex);
    // Copied under the lock so the actions are called outside it.
    actions = g_help;
  }
  if (!actions.open_url_with_diagnosis) actions.open_url_with_diagnosis = feedback::OpenUrlWithDiagnosis;
  if (!actions.open_feedback_page) actions.open_feedback_page = feedback::OpenFeedbackPage;
  return actions;
}

void SetBoxHelpActions(BoxHelpActions actions) {
  std::lock_guard<std::mutex> lock(g_help_mutex);
  g_help = std::move(actions);
}

}  // namespace wrapper
