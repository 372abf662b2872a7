// The installed versions and single settings values kept under the product's keys.
#include <atomic>
#include <chrono>

#include "base/clock.h"
#include "base/file_helpers.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/retry.h"
#include "base/text_conv.h"
#include "platform/registry/registry.h"

namespace base {

using platform::WString;
using platform::WStringView;

namespace {

using reg::Hive;

constexpr WStringView kNoVersion = u"1.0.0.0";
constexpr WStringView kMissingMarker = u"DEFAULT_VALUE";
constexpr int32_t kVersionAttempts = 3;
constexpr int32_t kVersionIntervalMs = 500;
constexpr auto kBetweenHives = std::chrono::milliseconds(500);
constexpr WStringView kRegistrationPending = u"RegistrationPending";

std::atomic<int32_t> g_vdi_image_disc_type{-1};

// One read of the sibling product's "SupplyId": a REG_DWORD of the 32-bit view.
std::optional<uint32_t> ReadSupplyId() {
  platform::RegKey key;
  if (!key.Open(platform::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Crenvale", platform::kKeyRead | platform::kKeyWow64_32Key).ok()) {
    return std::nullopt;
  }
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t size = sizeof value;
  if (!key.QueryValue(u"SupplyId", &type, &value, &size).ok() || type != platform::kRegDword) return std::nullopt;
  return value;
}

}  // namespace

WString MultiInst::GetMainVersion() const {
  WString version = reg::GetString(Hive::kLocalMachine, product_key_, u"Version", kNoVersion);
  if (version == kNoVersion) return reg::GetString(Hive::kCurrentUser, product_key_, u"Version", kNoVersion);
  return version;
}

bool MultiInst::SetMainVersion(WStringView version) {
  if (version.empty() || version == kNoVersion) return false;
  return base::Retry([this, version] { return WriteVersion(version); }, kVersionAttempts, kVersionIntervalMs);
}

bool MultiInst::WriteVersion(WStringView version) {
  reg::SetString(Hive::kLocalMachine, product_key_, u"Version", version);
  base::CurrentClock().SleepFor(kBetweenHives);
  reg::SetString(Hive::kCurrentUser, product_key_, u"Version", version);
  return GetMainVersion() == version;
}

WString MultiInst::ReadComponentVersion(int32_t type) const {
  const WString key = GetRegKey(type);
  WString version = reg::GetString(Hive::kLocalMachine, key, u"Version", kNoVersion);
  if (!version.empty() && version != kNoVersion) return version;
  return reg::GetString(Hive::kCurrentUser, key, u"Version", kNoVersion);
}

WString MultiInst::GetComponentVersion(int32_t type) const { return ReadComponentVersion(type); }

WString MultiInst::GetComponentVersionDir(int32_t type, bool create) const {
  WString dir;
  switch (type) {
    case kComponentApplication:
    case kComponentImage:
    case kComponentTzrkRuntime:
    case kComponentApplet:
    case kComponentKnowledgebase:
    case kComponentOrbitto:
      dir = GetComponentDir(type, create) + u"\\" + ReadComponentVersion(type);
      break;
    case kComponentBox:
    case kComponentGamer:
    case kComponentUlvarEngine:
      dir = GetComponentDir(type, create);
      break;
    default:
      return dir;
  }
  if (create && !dir.empty()) CreateDirectories(dir);
  return dir;
}

bool MultiInst::HasApplicationFiles() const {
  if (GetComponentVersion(kComponentApplication) == kNoVersion) return false;
  return AllPathsExist(GetComponentVersionDir(kComponentApplication, false), {u"Tessaro.exe", u"TessaroEmulator.exe"});
}

bool MultiInst::SetRegistrationPending(bool pending) {
  if (pending) return reg::SetQword(Hive::kLocalMachine, product_key_, kRegistrationPending, 1);
  return reg::DeleteValue(Hive::kLocalMachine, product_key_, {WString(kRegistrationPending)});
}

bool MultiInst::IsRegistrationPending() const {
  return reg::GetQword(Hive::kLocalMachine, product_key_, kRegistrationPending, 0) != 0;
}

int32_t MultiInst::GetChannelId() const {
  return static_cast<int32_t>(reg::GetQword(Hive::kLocalMachine, product_key_, u"ChannelId", 2000));
}

int32_t MultiInst::GetClientType() const {
  const uint64_t absent = ~0ull;
  int32_t user = static_cast<int32_t>(reg::GetQword(Hive::kCurrentUser, product_key_, u"ClientType", absent));
  if (user != -1) return user;
  return static_cast<int32_t>(reg::GetQword(Hive::kLocalMachine, product_key_, u"ClientType", absent));
}

bool MultiInst::SetClientType(int32_t value) {
  const uint64_t stored = static_cast<uint64_t>(static_cast<int64_t>(value));
  if (!reg::SetQword(Hive::kLocalMachine, product_key_, u"ClientType", stored)) return false;
  return reg::SetQword(Hive::kCurrentUser, product_key_, u"ClientType", stored);
}

bool MultiInst::SetExperimentId(std::string_view id) {
  return reg::SetString(Hive::kLocalMachine, product_key_, u"ExperimentId", Utf8ToWide(id));
}

bool MultiInst::IsApiDebugMode() const {
  if (reg::GetQword(Hive::kCurrentUser, product_key_, u"api_debug_mode", 0) == 1) return true;
  return reg::GetQword(Hive::kLocalMachine, product_key_, u"api_debug_mode", 0) == 1;
}

uint64_t MultiInst::GetAppStoreLaunchTime() const {
  return reg::GetQword(Hive::kCurrentUser, GetRegKey(kComponentApplication), u"AppStoreLaunchTime", 0);
}

std::string MultiInst::ReadEnvValue(WStringView name) const {
  const WString key = GetEnvKey();
  for (Hive hive : {Hive::kLocalMachine, Hive::kCurrentUser}) {
    WString value = reg::GetString(hive, key, name, kMissingMarker);
    if (!value.empty() && value != kMissingMarker) return WideToUtf8(value);
  }
  return {};
}

std::string MultiInst::GetDioaValue(int32_t kind) const {
  static constexpr const char16_t* kNames[] = {u"VWiDioa", u"VPoDioa", u"VMoDioa", u"VOPoDioa"};
  if (kind < 1 || kind > 4) return {};
  return ReadEnvValue(kNames[kind - 1]);
}

int32_t MultiInst::GetVirtualDiskInfo() const {
  const WString image_dir = GetComponentDir(kComponentImage, false);
  auto exists = [&image_dir](WStringView name) { return PathExists(image_dir + u"\\" + WString(name)); };
  bool any = false;
  for (WStringView name : {u"data.vhd", u"system.vhd", u"data.vdi", u"system.vdi"}) {
    if (exists(name)) {
      any = true;
      break;
    }
  }
  if (!any) return -1;
  return (exists(u"system.vhd") ? 1 : 0) | (exists(u"data.vhd") ? 2 : 0);
}

bool AllPathsExist(WStringView folder, const std::vector<WString>& names) {
  for (const WString& name : names) {
    if (!PathExists(WString(folder) + u"\\" + name)) return false;
  }
  return true;
}

std::string GetMsSdkDownRet() {
  return WideToUtf8(reg::GetString(Hive::kLocalMachine, MultiInst::Instance().GetEnvKey(), u"MsSdkDownRet", u""));
}

std::optional<uint32_t> GetSupplyId() {
  if (!ReadSupplyId()) return std::nullopt;
  return ReadSupplyId().value_or(0);
}

int32_t GetVdiImageDiscType() {
  int32_t cached = g_vdi_image_disc_type.load();
  if (cached != -1) return cached;
  const WString key = MultiInst::Instance().GetRegKey(kComponentProduct);
  if (!reg::HklmQwordExists(key, u"VDIImageDiscType")) return 0;
  int32_t value = static_cast<int32_t>(reg::GetQword(Hive::kLocalMachine, key, u"VDIImageDiscType", 0));
  g_vdi_image_disc_type.store(value);
  return value;
}

void ResetVdiImageDiscTypeForTesting() { g_vdi_image_disc_type.store(-1); }

}  // namespace base
