// The installer's command-line options: their names and their registration on the parser.
#pragma once

#include "src/config/cmdline_parser.h"

namespace config {

namespace option {
// Read as uint64_t and written over install_config.channel_id; the value it replaces is logged.
inline constexpr char16_t kForceChannel[] = u"force-channel";
inline constexpr char16_t kMode[] = u"mode";
inline constexpr char16_t kPullupType[] = u"pullup-type";
inline constexpr char16_t kShowInstallTips[] = u"show-install-tips";
inline constexpr char16_t kDisableSelfUpdate[] = u"disable-self-update";
inline constexpr char16_t kFullInstall[] = u"full-install";
inline constexpr char16_t kAutoStartMarket[] = u"auto-start-market";
inline constexpr char16_t kClientType[] = u"client-type";
inline constexpr char16_t kCreateDesktopLink[] = u"create-desktop-link";
inline constexpr char16_t kCreateStartMenuLink[] = u"create-start-menu-link";
inline constexpr char16_t kEngineType[] = u"engine-type";
inline constexpr char16_t kInstallAction[] = u"install-action";
inline constexpr char16_t kInstallUi[] = u"install-ui";
// Only the value 1 does anything: it sets kCtrlShowAppProgress in ctrl_flags.
inline constexpr char16_t kAppInstallMode[] = u"app-install-mode";
inline constexpr char16_t kAutoAuthorize[] = u"auto-authorize";
// ParseCmd never reads this option. Start-up only checks that it was given, and then takes the
// install source from a saved continue-install task instead of reading it.
inline constexpr char16_t kAutoContinueInstall[] = u"auto-continue-install";
inline constexpr char16_t kInstallBySdk[] = u"install-by-sdk";
inline constexpr char16_t kCheckEnvironment[] = u"check-environment";
inline constexpr char16_t kInstallProductType[] = u"install-product-type";
inline constexpr char16_t kAppId[] = u"app-id";
// Not read by ParseCmd. Start-up parses its text as a JSON object and merges it, key by key, over
// the install source.
inline constexpr char16_t kFromSource[] = u"from-source";
inline constexpr char16_t kInstallDirectory[] = u"install-directory";
inline constexpr char16_t kFrom[] = u"from";
inline constexpr char16_t kDownloadDirectory[] = u"download-directory";
inline constexpr char16_t kPseudoProtocol[] = u"pseudo-protocol";
inline constexpr char16_t kSdkProduct[] = u"sdk-product";
inline constexpr char16_t kWindowConfig[] = u"window-config";
inline constexpr char16_t kUseOuterResource[] = u"use-outer-resource";
// Registered as uint64_t, like force-channel; every other option is int32_t or text.
inline constexpr char16_t kParentInstallerWindowHandle[] = u"parent-installer-window-handle";
inline constexpr char16_t kWindowTop[] = u"window-top";
inline constexpr char16_t kWindowLeft[] = u"window-left";
}  // namespace option

// All 31, each required, without a short name or description, defaulting to 0 or empty text.
void RegisterInstallerOptions(cmdopt::parser& parser);

}  // namespace config
