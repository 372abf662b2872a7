/*
 * Holds the built-in default tables for the client's settings, and reads or writes two switches in
 * the registry under the settings key that MultiInst gives. The app store's auto-start switch
 * lives in the machine hive and the pre-download switch in the current user's. Each is read as a
 * QWORD whose fallback comes from the tables.
 */
#include "common/client_settings.h"

#include "base/product_env.h"
#include "base/registry.h"
#include "base/registry_records.h"

namespace common {

namespace {

constexpr char kAppStoreAutoStartSwitch[] = "AppStoreAutoStartSwitch";
constexpr char kPreDownloadSwitch[] = "PreDownloadSwitch";
constexpr char16_t kAutoStartMark[] = u"bugfix.switch.autostart.mark";

// The 64-bit value is cut to its low 32 bits, and the fallback goes in as its unsigned bit
// pattern, so a negative default such as -1 still comes back as -1.
int32_t ReadSwitch(base::reg::Hive hive, const std::string& name, int64_t fallback) {
  return static_cast<int32_t>(base::reg::GetQword(hive, base::MultiInst::Instance().GetSettingsKey(),
                                                  platform::Utf8ToUtf16(name), static_cast<uint64_t>(fallback)));
}

}  // namespace

const std::unordered_map<std::string, int64_t>& DefaultClientSettings() {
  static const std::unordered_map<std::string, int64_t> table = {
      {"VelmoraUpgradeOption", 1},
      {"NotificationOption", 1},
      {"AppStoreCloseOption", 0},
      {"BossKey", 0},
      {"AiHotKeyOption", 1},
      {"AiLeafscoutHotKeyOption", 0},
      {"BossKeyHideTaskbarTray", 0},
      {"CreateAppShortcut", 1},
      {"AutoSilentUpdate", 1},
      {"AppNotification", 1},
      {"DefaultReplaceLocalApk", 1},
      {"PreDownloadSwitch", 1},
      {"PermanentlyQuitAiAssistant", 0},
      {"EnableOpenVfsOnMarketStart", 0},
      {"AiLeafscoutEnableAiSearch", 0},
  };
  return table;
}

const std::unordered_map<platform::WString, platform::WString>& DefaultClientTextSettings() {
  static const std::unordered_map<platform::WString, platform::WString> table = {
      {u"DisableAppNotificationList", u"[]"},
  };
  return table;
}

const std::unordered_map<std::string, int64_t>& DefaultAutoStartSwitches() {
  static const std::unordered_map<std::string, int64_t> table = {
      {"AppStoreAutoStartSwitch", 1},
      {"VelmoraAutoStartSwitch", 1},
  };
  return table;
}

int32_t GetAppStoreAutoStartSwitch() {
  // .at() throws when the name is missing, so each switch name read here must stay a key of its
  // table.
  return ReadSwitch(base::reg::Hive::kLocalMachine, kAppStoreAutoStartSwitch,
                    DefaultAutoStartSwitches().at(kAppStoreAutoStartSwitch));
}

bool SetAppStoreAutoStartSwitch(int32_t state) {
  base::RegistryMark mark(kAutoStartMark);
  if (!mark.IsSet()) mark.Set();
  // Any state other than 1, such as 2 or -1, is stored as 0.
  return base::reg::SetQword(base::reg::Hive::kLocalMachine, base::MultiInst::Instance().GetSettingsKey(),
                             u"AppStoreAutoStartSwitch", state == 1 ? 1 : 0);
}

int32_t GetPreDownloadSwitch() {
  return ReadSwitch(base::reg::Hive::kCurrentUser, kPreDownloadSwitch, DefaultClientSettings().at(kPreDownloadSwitch));
}

}  // namespace common
