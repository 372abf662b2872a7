/*
 * Answers what is installed from the product environment, the registry and the UI library's
 * presence, keeping each installation answer in a value computed once. IsZqvPartial combines the
 * two kept answers. The configuration checks read the global configuration unless given another.
 */
#include "src/installed_product.h"

#include <fmt/format.h>

#include "base/file_helpers.h"
#include "base/once_value.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/strings.h"
#include "src/install_directory.h"

using platform::WStringView;

namespace installer {

namespace {

constexpr WStringView kNoVersion = u"1.0.0.0";
// Before this version the store had no separate UI library, so its absence says nothing.
constexpr WStringView kUiLibraryVersion = u"3.0.87.0";
constexpr uint64_t kBrandCodeWithoutUiLibrary = 10;
constexpr char kSdkAppIdPattern[] = "com.pczqvsdk.install.{}";
constexpr int32_t kAppPullupNone = 2;

base::OnceValue<bool> g_installed;
base::OnceValue<bool> g_fully_installed;

bool ComputeInstalled() {
  const base::MultiInst& env = base::MultiInst::Instance();
  // A registration that never finished is an install to make again, not an installed product.
  return env.GetMainVersion() != kNoVersion && env.HasApplicationFiles() && !env.IsRegistrationPending();
}

}  // namespace

bool IsZqvInstalled() { return g_installed.Get(ComputeInstalled); }

bool CheckZqvFullyInstalled() {
  if (!IsZqvInstalled()) return false;
  const base::MultiInst& env = base::MultiInst::Instance();
  // This is the same BrandCode that SetVelmoraRegisteryPre writes as 0 during a new install.
  const uint64_t brand_code =
      base::reg::GetQword(base::reg::Hive::kCurrentUser, env.GetRegKey(base::kComponentApplication), u"BrandCode", 0);
  if (base::PathExists(GetStoreUiDllPath())) return true;
  if (brand_code == kBrandCodeWithoutUiLibrary) return false;
  return base::CompareVersion(env.GetMainVersion(), kUiLibraryVersion) < 0;
}

bool IsZqvFullyInstalled() { return g_fully_installed.Get(CheckZqvFullyInstalled); }

bool IsZqvPartial() { return IsZqvInstalled() && !IsZqvFullyInstalled(); }

bool NeedInstallApp(const config::GConfig& config) {
  const std::string app_id = config.GetAppId();
  if (app_id.empty()) return false;
  // An app id with the SDK prefix, such as com.pczqvsdk.install.abc, is not installed by the
  // store.
  if (app_id.starts_with(fmt::format(kSdkAppIdPattern, ""))) return false;
  const std::optional<int32_t>& pullup = config.install_config.app_pullup_type;
  // Only a pull-up type of exactly 2 skips the app; an unset type does not.
  return !(pullup && *pullup == kAppPullupNone);
}

bool IsSourceTracePczqvSdk(const config::GConfig& config) {
  return config.install_config.source_trace.value() == "PczqvSdk";
}

void ResetInstalledProductForTesting() {
  g_installed.Reset();
  g_fully_installed.Reset();
}

}  // namespace installer
