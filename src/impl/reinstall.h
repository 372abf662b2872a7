// The repair task for an app store that is installed but not fully: it puts the store's UI library
// back and renews the links, the .apk association, the context menus and the uninstall entry, then
// asks the running store to show itself. Nothing is downloaded; pause, resume and stop do nothing.
#pragma once

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/wide_text.h"
#include "src/impl/install_interface.h"

namespace impl {

struct RepairOptions {
  bool create_desktop_link = true;
  bool create_start_menu_link = true;
  std::optional<bool> show_tray;
  std::optional<bool> show_main_window;
};

// The options of the configured install.
RepairOptions RepairOptionsFromConfig(const config::InstallConfig& config);

// The store's show-window message: a member for each option that is set; null when none is.
nlohmann::json BuildShowWindowJson(const std::optional<bool>& show_tray, const std::optional<bool>& show_main_window);

class Reinstall : public InstallImpl {
 public:
  Reinstall(std::weak_ptr<IInstallNotify> notify, EngineContext context);

  // 0, or 107 when the store's UI library could be neither restored nor made.
  InstErrorCode Main() override;
  void Stop() override {}
  void Pause() override {}
  void Resume() override {}

 private:
  // False only when the UI library step failed; nothing after it runs then.
  bool Repair(const platform::WString& main_version, const RepairOptions& options);
};

}  // namespace impl
