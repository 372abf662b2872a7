// What the installer's message box and feedback box share: their exposure, reported from the box's
// making to its end; the window title and icons of every installer window; the modal run over the
// parent window; and the help actions their feedback buttons call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/data/feedback_config_fetcher.h"
#include "platform/core/wide_text.h"
#include "src/report/feedback.h"
#include "ui/window_base.h"

namespace wrapper {

class InstallerBox : public ui::WindowBase {
 protected:
  // Reports the exposure begin of the box's elements under the two card ids.
  InstallerBox(std::string card_id, std::string source_card_id);
  // Destroys the window if it is still there and reports the exposure end: a box always reports both.
  ~InstallerBox() override;

  // The icons of icon group 101. A derived box calls it from its own InitWindow.
  void InitWindow() override;

  // Makes the hidden box owned by `parent_window` (0: none) with the boxes' window title; false
  // (logged) when the kit makes no window.
  bool CreateOver(uint64_t parent_window);
  // Centres the box over its owner and runs it until it is closed; the close code.
  int RunModal();

  // A click on `element_id`, reported with the box's card ids.
  void ReportClick(const std::string& element_id, feedback::Params extra = {}) const;

  const std::string card_id_;
  const std::string source_card_id_;
  common::SupportGroup support_group_;
};

// The boxes' window title: the configuration's display_name, else "QuillonTessaro".
platform::WString BoxWindowTitle();

// What the boxes' help buttons do: open a page, with a diagnosis on request.
struct BoxHelpActions {
  std::function<void(const std::string& url, bool with_diagnosis)> open_url_with_diagnosis;
  std::function<void(bool with_diagnosis)> open_feedback_page;
};
// The actions in use: feedback::OpenUrlWithDiagnosis and feedback::OpenFeedbackPage until replaced.
BoxHelpActions CurrentBoxHelpActions();
// Replaces them (tests record what the buttons ask for); an empty member restores the real action.
void SetBoxHelpActions(BoxHelpActions actions);

}  // namespace wrapper
