// The window's cards (start, custom install, installing, complete) and the installing card's
// carousel.
#include <fmt/format.h>

#include "base/text_conv.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/report/feedback.h"
#include "src/wrapper/install_completion.h"
#include "src/wrapper/install_window.h"

namespace wrapper {

namespace {

constexpr int kCustomCardFullHeight = 596;  // the custom card's background picture is this high
constexpr int kSpaceRowHeight = 16;
constexpr int kOptionsRowHeight = 16;
constexpr int kBrowseRowHeight = 52;

void Show(ui::Control* control, bool show) {
  if (control) control->SetVisible(show);
}

void SetExpandPictures(ui::Button* expand_btn, const char* normal, const char* hover) {
  if (!expand_btn) return;
  expand_btn->SetNormalImage(normal);
  expand_btn->SetHotImage(hover);
  expand_btn->SetPushedImage(hover);
}

}  // namespace

// Starts from the full height and drops each hidden row. With no space requirement, the engine as
// target and a partial install all at once, it is 596 - 16 - 16 - 52 = 512.
int InstallWindow::CustomCardHeight() const {
  int height = kCustomCardFullHeight;
  if (config::GlobalConfig().disk_space_required == 0) height -= kSpaceRowHeight;
  if ((config::GlobalConfig().ctrl_flags & config::kCtrlEngineIsTarget) != 0) height -= kOptionsRowHeight;
  if (installer::IsZqvPartial()) height -= kBrowseRowHeight;
  return height;
}

void InstallWindow::SwitchCard(const std::string& from, const std::string& to, bool legacy) {
  // For the same card nothing is resized, reported or recorded.
  if (from == to) return;
  // Shared by both ways into the installing card; from_custom also restores the main size and
  // background and hides the custom card.
  auto to_installing = [&](bool from_custom) {
    if (from_custom) {
      ResizeClient(kWidth, kHeight);
      if (main_card_) main_card_->SetBkImage("img/bkg_main.png");
      Show(custom_install_card_, false);
    }
    Show(installing_display_card_, true);
    Show(installing_card_, true);
    Show(main_display_card_, false);
    Show(install_start_card_, false);
    ShowFirstCarouselImage();
    // The carousel timer runs only while the installing card shows; the complete branch kills it.
    if (installing_card_) SetTimer(installing_card_, kCarouselTimerId, kCarouselPeriodMs);
    feedback::ReportInstallStartCardExposure(false, legacy);
    if (from_custom) feedback::ReportCustomInstallCardExposure(false);
    feedback::ReportInstallingCardExposure(true);
  };

  // The custom card hides the same rows that CustomCardHeight subtracts, so the window's height
  // matches what is visible.
  if (from == "install_start_card" && to == "custom_install_card") {
    ResizeClient(kWidth, CustomCardHeight());
    if (main_card_) main_card_->SetBkImage("img/bkg_custom_install.png");
    Show(custom_install_card_, true);
    if (installer::IsZqvPartial()) {
      Show(browse_label_, false);
      Show(browse_layout_, false);
    }
    if ((config::GlobalConfig().ctrl_flags & config::kCtrlEngineIsTarget) != 0) Show(options_panel_, false);
    SetExpandPictures(expand_btn_, "img/expand_up_btn_normal.png", "img/expand_up_btn_hover.png");
    feedback::ReportCustomInstallCardExposure(true);
  } else if (from == "custom_install_card" && to == "install_start_card") {
    ResizeClient(kWidth, kHeight);
    if (main_card_) main_card_->SetBkImage("img/bkg_main.png");
    Show(install_start_card_, true);
    Show(custom_install_card_, false);
    SetExpandPictures(expand_btn_, "img/expand_down_btn_normal.png", "img/expand_down_btn_hover.png");
    feedback::ReportCustomInstallCardExposure(false);
  } else if (from == "install_start_card" && to == "installing_card") {
    to_installing(false);
  } else if (from == "custom_install_card" && to == "installing_card") {
    to_installing(true);
  } else if (from == "installing_card" && to == "install_complete_card") {
    // This branch records the complete card itself and returns early, since Quit ends the window
    // and no complete card is drawn.
    if (installing_card_) KillTimer(installing_card_, kCarouselTimerId);
    feedback::ReportInstallingCardExposure(false);
    feedback::ReportInstallCompleteCardExposure(true, legacy_click_);
    // The quit below ends the exposure of the card now on show: the complete card.
    current_card_ = {to, false};
    CreateInstallShortcuts();
    // The window closes in place of a complete card of its own.
    const config::GConfig& config = config::GlobalConfig();
    // The protocol is launched only when a pull-up type is set and the store has not been launched
    // yet.
    if (config.install_config.pullup_type.value_or(0) != 0 && !config.market_launched.load()) LaunchProtocol();
    Quit();
    return;
  }
  // Any other pair of cards only records the new card, without changing what is visible.
  current_card_ = {to, false};
}

void InstallWindow::ShowFirstCarouselImage() {
  std::string picture = "img/carousel_0.png";
  if (carousel_) {
    // A downloaded picture replaces the skin's only when the carousel reports slide 0 ready.
    if (auto path = carousel_->ReadyPath(0)) picture = base::WideToUtf8(*path);
  }
  if (display_card_) display_card_->SetBkImage(picture);
}

void InstallWindow::ShowCarouselImage(int index) {
  // Indexes are masked to 0..3 to fit the four buttons: index 5 lights slide 1, and -1 lights
  // slide 3.
  if (ui::Button* shown = carousel_btns_[carousel_index_ & 3]) shown->SetBkImage("img/carousel_disable_btn.png");
  const int slide = index & 3;
  if (ui::Button* lit = carousel_btns_[slide]) lit->SetBkImage("img/carousel_enable_btn.png");
  std::string picture = fmt::format("img/carousel_{}.png", slide);
  if (carousel_) {
    if (auto path = carousel_->ReadyPath(static_cast<size_t>(slide))) picture = base::WideToUtf8(*path);
  }
  if (display_card_) display_card_->SetBkImage(picture);
  // The masked slide is stored, so the next call dims the button that is actually lit.
  carousel_index_ = slide;
}

}  // namespace wrapper
