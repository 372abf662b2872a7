// What the install's flows need of the installer window: its progress line, its close button, its
// message boxes and cards, its visibility, and its end. The window implements it; every call comes
// on the window's UI thread unless it says otherwise.
#pragma once

#include <functional>
#include <string>

#include "platform/core/wide_text.h"
#include "src/impl/install_interface.h"

namespace wrapper {

// A modal message box over the window (or over nothing), opened from the card the window shows.
// An empty button text hides that button.
struct MessageBoxSpec {
  std::string card;
  platform::WString title;
  platform::WString content;
  platform::WString confirm;
  platform::WString cancel;
  // The existing-installer notice stands alone, from "none_card", with the built-in support group.
  bool over_window = true;

  bool operator==(const MessageBoxSpec&) const = default;
};

class InstallView {
 public:
  virtual ~InstallView() = default;

  // The window's share of the bar that the engine fills (the store's app download fills the rest),
  // its action word ("安装" or "运行") and the product's display name.
  virtual double progress_scale() const = 0;
  virtual platform::WString action_word() const = 0;
  virtual platform::WString display_name() const = 0;

  // The progress line: its text in the normal colour, and the bar when `bar` is set.
  virtual void ShowProgress(const platform::WString& text, std::optional<int> bar) = 0;
  // The progress line's text in red.
  virtual void ShowFailure(const platform::WString& text) = 0;
  // Locks the close button (true); or shows and enables it and lifts the lock (false).
  virtual void SetCloseDisabled(bool disabled) = 0;

  // Returns after the user's answer.
  virtual void ShowMessageBox(const MessageBoxSpec& box) = 0;
  // Ends the window run.
  virtual void Quit() = 0;
  // Asks to close as the close button does: the user confirms the quit.
  virtual void AskClose() = 0;
  // Launches the store when the configuration asks and it has not been handed over yet, then quits.
  virtual void LaunchAndQuit() = 0;
  // Takes back a first install: stops the task first, then runs the cancel-install uninstaller.
  virtual void RollBack() = 0;
  // The completion card, whose step launches the store when still needed and quits.
  virtual void ShowCompletionCard() = 0;

  virtual bool IsVisible() const = 0;
  virtual void SetVisible(bool visible) = 0;
  // Fetches the configured app's details again off the UI thread, then shows its name and icon.
  virtual void RefetchAppDetails() = 0;

  // Callable from any thread and for as long as the process lives: asks for the completion card
  // on the UI thread when the window still exists, and does nothing otherwise.
  virtual std::function<void()> CompletionCardPoster() = 0;
  // An install event through the window's own queue, as the task's events come; any thread.
  virtual void PostInstallEvent(const impl::InstallEvent& event) = 0;
};

}  // namespace wrapper
