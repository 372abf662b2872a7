/*
 * Registers the installer's command-line options on a cmdopt parser from one table, and once
 * parsing is done copies each option that was given into GConfig. Some options land in
 * install_config, some in GConfig's own members, and three set bits of ctrl_flags.
 * RegisterInstallerOptions must run before the parser parses, because ParseCmd only reads what the
 * parser then holds. InitPseudoProtocolRid reads client_pseudo_protocol, so it sees the command
 * line's value only when it runs after ParseCmd, as both start-up paths do.
 */
#include "src/config/installer_options.h"

#include "base/log.h"
#include "base/text_conv.h"
#include "src/config/global_config.h"
#include "src/config/url_query.h"

using platform::WString;

namespace config {

namespace {

// Chooses the type an option is registered and read with: uint64_t, int32_t or WString.
enum class Kind { kUnsigned64, kInteger, kText };

struct Registration {
  const char16_t* name;
  Kind kind;
};

// Registration order.
constexpr Registration kOptions[] = {
    {option::kForceChannel, Kind::kUnsigned64},
    {option::kMode, Kind::kInteger},
    {option::kPullupType, Kind::kInteger},
    {option::kShowInstallTips, Kind::kInteger},
    {option::kDisableSelfUpdate, Kind::kInteger},
    {option::kFullInstall, Kind::kInteger},
    {option::kAutoStartMarket, Kind::kInteger},
    {option::kClientType, Kind::kInteger},
    {option::kCreateDesktopLink, Kind::kInteger},
    {option::kCreateStartMenuLink, Kind::kInteger},
    {option::kEngineType, Kind::kInteger},
    {option::kInstallAction, Kind::kInteger},
    {option::kInstallUi, Kind::kInteger},
    {option::kAppInstallMode, Kind::kInteger},
    {option::kAutoAuthorize, Kind::kInteger},
    {option::kAutoContinueInstall, Kind::kInteger},
    {option::kInstallBySdk, Kind::kInteger},
    {option::kCheckEnvironment, Kind::kInteger},
    {option::kInstallProductType, Kind::kInteger},
    {option::kAppId, Kind::kText},
    {option::kFromSource, Kind::kText},
    {option::kInstallDirectory, Kind::kText},
    {option::kFrom, Kind::kInteger},
    {option::kDownloadDirectory, Kind::kText},
    {option::kPseudoProtocol, Kind::kText},
    {option::kSdkProduct, Kind::kText},
    {option::kWindowConfig, Kind::kText},
    {option::kUseOuterResource, Kind::kInteger},
    {option::kParentInstallerWindowHandle, Kind::kUnsigned64},
    {option::kWindowTop, Kind::kInteger},
    {option::kWindowLeft, Kind::kInteger},
};

// Runs apply with the option's value when the option was given with a readable value.
template <typename T, typename Apply>
void IfGiven(const cmdopt::parser& parser, const char16_t* name, Apply apply) {
  // exist is tested first, so an option that was not given never reaches get. A given option whose
  // value the parser could not read yields an empty optional, and apply is skipped, which leaves
  // the member as it was.
  if (!parser.exist(name)) return;
  if (std::optional<T> value = parser.get<T>(name)) apply(*value);
}

// Sets or clears one bit and keeps the others: flags 0b101, bit 0b100 and on false give 0b001.
void SetBit(uint32_t& flags, uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

}  // namespace

// Each table row is added with short name 0, an empty description, the required flag and a zero or
// empty default. A new option needs its row in kOptions and a matching read in ParseCmd.
void RegisterInstallerOptions(cmdopt::parser& parser) {
  for (const Registration& o : kOptions) {
    switch (o.kind) {
      case Kind::kUnsigned64:
        parser.add<uint64_t>(o.name, 0, u"", true, 0);
        break;
      case Kind::kInteger:
        parser.add<int32_t>(o.name, 0, u"", true, 0);
        break;
      case Kind::kText:
        parser.add<WString>(o.name, 0, u"", true, WString());
        break;
    }
  }
}

// Runs after InitInstallConfig in start-up, so an option that was given overrides what the install
// JSON set, and a member the command line leaves alone keeps its JSON value. Each option writes
// its own member; only ctrl_flags is shared, by three options that touch different bits.
void GConfig::ParseCmd() {
  // The command line was parsed before the log was open. Every option is registered as required,
  // so a "need option" text only names an option that was not given: those are left out.
  for (const WString& error : parser.errors()) {
    if (!error.starts_with(cmdopt::kNeedOptionError)) TLOG("command line error: {}", base::WideToUtf8(error));
  }
  InstallConfig& ic = install_config;
  // Both helpers capture this to reach parser; each apply lambda captures ic or the members by
  // reference and is passed by value.
  auto integer = [this](const char16_t* name, auto apply) { IfGiven<int32_t>(parser, name, apply); };
  auto text = [this](const char16_t* name, auto apply) { IfGiven<WString>(parser, name, apply); };

  // Kept apart from IfGiven so the replaced channel can be logged; an unset channel_id logs as 0.
  if (parser.exist(option::kForceChannel)) {
    if (std::optional<uint64_t> forced = parser.get<uint64_t>(option::kForceChannel)) {
      const uint64_t origin = ic.channel_id.value_or(0);
      ic.channel_id = *forced;
      TLOG("[ForceChannel][Origin]:{} [Force]: {}", origin, *forced);
    }
  }
  integer(option::kMode, [&](int v) { ic.install_mode = v; });
  integer(option::kPullupType, [&](int v) { ic.pullup_type = v; });
  integer(option::kShowInstallTips, [&](int v) { show_install_tips = v != 0; });
  integer(option::kDisableSelfUpdate, [&](int v) { disable_self_update = v != 0; });
  integer(option::kFullInstall, [&](int v) { full_install = v != 0; });
  integer(option::kAutoStartMarket, [&](int v) { ic.auto_start_market = v; });
  integer(option::kClientType, [&](int v) { ic.client_type = v; });
  integer(option::kCreateDesktopLink, [&](int v) { ic.create_desktop_link = v; });
  integer(option::kCreateStartMenuLink, [&](int v) { ic.create_start_menu_link = v; });
  integer(option::kEngineType, [&](int v) { engine_type = v; });
  integer(option::kInstallAction, [&](int v) { install_action = v; });
  integer(option::kInstallUi, [&](int v) { install_ui = v; });
  // Only the value 1 has an effect, and it only sets the bit: 0 never clears a
  // kCtrlShowAppProgress that ctrl_code already set.
  integer(option::kAppInstallMode, [&](int v) {
    if (v == 1) ctrl_flags |= kCtrlShowAppProgress;
  });
  integer(option::kAutoAuthorize, [&](int v) { ic.auto_authorize = v; });
  integer(option::kInstallBySdk, [&](int v) { install_from_sdk = v; });
  // These two also clear their bit when given 0, so the command line can switch off a bit that
  // ctrl_code set.
  integer(option::kCheckEnvironment, [&](int v) { SetBit(ctrl_flags, kCtrlRequestEnvTest, v != 0); });
  integer(option::kInstallProductType, [&](int v) { SetBit(ctrl_flags, kCtrlEngineIsTarget, v != 0); });
  // Text options that land in std::string members are converted from UTF-16 to UTF-8; the
  // directory options stay WString.
  text(option::kAppId, [&](const WString& v) { ic.app_id = base::WideToUtf8(v); });
  text(option::kInstallDirectory, [&](const WString& v) { install_directory = v; });
  integer(option::kFrom, [&](int v) { from = v; });
  text(option::kDownloadDirectory, [&](const WString& v) { download_directory = v; });
  text(option::kPseudoProtocol, [&](const WString& v) { ic.client_pseudo_protocol = base::WideToUtf8(v); });
  text(option::kSdkProduct, [&](const WString& v) { sdk_product = base::WideToUtf8(v); });
  text(option::kWindowConfig, [&](const WString& v) { window_config = base::WideToUtf8(v); });
  // Only exactly 1 gives true, so 2 gives false, unlike the != 0 test of the other flag options.
  integer(option::kUseOuterResource, [&](int v) { use_outer_resource = v == 1; });
  IfGiven<uint64_t>(parser, option::kParentInstallerWindowHandle,
                    [&](uint64_t v) { parent_installer_window_handle = v; });
  integer(option::kWindowTop, [&](int v) { window_top = v; });
  integer(option::kWindowLeft, [&](int v) { window_left = v; });

  TLOG("[PullupType]: {} [InstallMode]: {} [install_from_sdk]: {}", ic.pullup_type.value_or(0),
       ic.install_mode.value_or(0), install_from_sdk);
}

void GConfig::InitPseudoProtocolRid() {
  const std::string protocol = install_config.client_pseudo_protocol.value_or("");
  if (protocol.empty()) return;
  UrlParts parts = ParseUrlQuery(protocol);
  auto it = parts.query.find("rid");
  rid = it == parts.query.end() ? std::string() : it->second;
}

}  // namespace config
