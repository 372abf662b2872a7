/*
 * Works out the product's registry keys and folders from one MultiInst object filled by Init. When
 * the "Vedori" value reads as 0, the keys and app-data folder use the plain product name.
 * Otherwise both gain a suffix: the MD5 of the lower-cased install root. Init must run before the
 * getters, which otherwise see empty members. Only the install path changes afterwards, so it
 * alone is read and written under a mutex. Free functions add folder fallbacks, install-root
 * derivation and temporary folders.
 */
#include "base/product_env.h"

#include <cctype>

#include "base/file_helpers.h"
#include "base/md5.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "base/user_folders.h"
#include "platform/core/no_destructor.h"
#include "platform/files/known_folders.h"
#include "platform/core/process_env.h"
#include "platform/core/win_path.h"
#include "platform/core/machine_root.h"

namespace base {

using platform::WString;
using platform::WStringView;

namespace {

using reg::Hive;

constexpr WStringView kMaker = u"Quillon";
constexpr WStringView kProgramFilesFallback = u"C:\\Program Files";
constexpr WStringView kAppDataFallback = u"C:\\Program Files\\Appdata";
constexpr WStringView kDataRootDefault = u"C:\\TessaroData";

constexpr const char16_t* kKeyNames[] = {
    u"Other", u"TessaroEmulator", u"TessaroBox", u"Image", u"TzrkRuntime", u"JwGamer", u"KXApplet",
    u"HybridCloudRuntime", u"", u"", u"", u"", u"UlvarEngine", u"Knowledgebase",
};
constexpr const char16_t* kFolderNames[] = {
    u"Data", u"Application", u"TessaroBox", u"Image", u"TzrkRuntime", u"JWGamer", u"KXApplet",
    u"XPCLaunch", u"", u"", u"", u"", u"UlvarEngine",
};
constexpr const char16_t* kDataDirNames[] = {
    u"..", u".", u"apps", u"config", u"db", u"offline-page", u"web-engine-cache", u"tzrk", u"resources",
    u"context_menu", u"cef", u"vm", u"ams_cache",
};
constexpr const char16_t* kTempDirNames[] = {
    u"", u"resources\\tips", u"install-resources", u"mode-maps", u"cache", u"boot-animation", u"caton", u"crash", u"vm",
};
constexpr WStringView kOrbitto = u"Orbitto";

template <size_t N>
WStringView Row(const char16_t* const (&table)[N], int32_t index) {
  // Negative or out-of-range indexes give an empty view, as do the empty rows, and callers then
  // build a path ending in a backslash.
  return index >= 0 && static_cast<size_t>(index) < N ? WStringView(table[index]) : WStringView();
}

// Path joining with one backslash between parts; an empty part leaves a trailing backslash.
WString JoinPart(WStringView head, WStringView part) {
  WString out(head);
  // An empty head also gains the backslash. A head already ending in either separator gets none,
  // so "C:\Temp\" and "X" give "C:\Temp\X".
  if (out.empty() || !platform::winpath::IsSeparator(out.back())) out += u'\\';
  out += part;
  return out;
}

void CreateIfWanted(bool create, WStringView path) {
  if (create && !path.empty()) CreateDirectories(path);
}

// "%u.%u.%u.%u" as the C scanner reads it: each number may follow blanks and a sign; whatever comes
// after the fourth number is not looked at.
bool ScansAsFourNumbers(WStringView text) {
  size_t i = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= text.size() || text[i] != u'.') return false;
      ++i;
    }
    while (i < text.size() && text[i] < 128 && std::isspace(static_cast<int>(text[i]))) ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    size_t digits = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
    if (i == digits) return false;
  }
  return true;
}

WString InstallTag(WStringView install_root) {
  WString lowered = platform::ToLowerAscii(install_root);
  std::string bytes;
  bytes.reserve(lowered.size() * 2);
  // Each UTF-16 unit is written low byte first whatever the host order, so the same root always
  // gives the same tag. Roots differing only in ASCII case share a tag.
  for (char16_t c : lowered) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return Utf8ToWide(Md5Hex(bytes.data(), static_cast<int32_t>(bytes.size())));
}

}  // namespace

MultiInst& MultiInst::Instance() {
  // Never destroyed: probe threads that are still running at exit read it.
  static platform::NoDestructor<MultiInst> instance;
  return *instance;
}

void MultiInst::Init(WStringView product_name) {
  if (initialized_) return;
  // The product's places are settled from one description of the machine.
  platform::MachineDescriptionHold hold;
  product_name_ = WString(product_name);
  const WString base = WString(kMaker) + u"\\" + product_name_;
  box_key_ = u"SOFTWARE\\TessaroBox";
  const WString plain_key = u"SOFTWARE\\" + base;
  WString exe = platform::ExecutablePathW();
  if (exe.size() > 258) exe.resize(258);  // what a buffer of 259 characters holds

  const WString roaming = GetUserFolderPath(platform::kCsidlAppData, kAppDataFallback);
  // product_key_ is settled here, before InstallPath is read from it below, so each layout reads
  // its own install path.
  if (reg::GetQword(Hive::kLocalMachine, plain_key, u"Vedori", 0) == 0) {
    product_key_ = plain_key;
    app_data_dir_ = roaming + u"\\" + base;
  } else {
    const WString root = NormalizeDevicePath(InstallRootFromModuleDir(platform::winpath::Parent(exe)));
    const WString tag = InstallTag(root);
    product_key_ = plain_key + u"_" + tag;
    app_data_dir_ = roaming + u"\\" + base + u"_" + tag;
  }

  WString install_path = reg::GetString(Hive::kLocalMachine, product_key_, u"InstallPath", u"");
  const WString program_files = GetUserFolderPath(platform::kCsidlProgramFiles, kProgramFilesFallback);
  if (install_path.empty()) install_path = program_files + u"\\" + base;
  {
    std::lock_guard<std::mutex> lock(install_path_mutex_);
    install_path_ = install_path;
  }
  box_install_path_ = program_files + u"\\TessaroBox";
  initialized_ = true;
}

WString MultiInst::GetRegKey(int32_t type) const {
  if (type == kComponentProduct) return product_key_;
  if (type == kComponentBox) return box_key_;
  // Type 201 lies outside the table and is joined by name; every other type is looked up by row.
  if (type == kComponentOrbitto) return product_key_ + u"\\" + WString(kOrbitto);
  return product_key_ + u"\\" + WString(Row(kKeyNames, type));
}

WString MultiInst::GetEnvKey() const { return product_key_ + u"\\Env"; }

WString MultiInst::GetSettingsKey() const { return product_key_ + u"\\Settings\\TessaroSettings"; }

WString MultiInst::GetInstallPath(bool create) const {
  WString path;
  {
    std::lock_guard<std::mutex> lock(install_path_mutex_);
    // The path is copied under the lock and created outside it, so directory creation never holds
    // the mutex.
    path = install_path_;
  }
  CreateIfWanted(create, path);
  return path;
}

bool MultiInst::SetInstallPath(WStringView path) {
  {
    std::lock_guard<std::mutex> lock(install_path_mutex_);
    install_path_ = WString(path);
  }
  return reg::SetString(Hive::kLocalMachine, product_key_, u"InstallPath", path);
}

WString MultiInst::GetComponentDir(int32_t type, bool create) const {
  WString dir;
  if (type == kComponentBox) {
    // The box folder is fixed under Program Files and ignores the install path.
    dir = box_install_path_;
  } else {
    WStringView name = type == kComponentOrbitto ? kOrbitto : Row(kFolderNames, type);
    dir = GetInstallPath(create) + u"\\" + WString(name);
  }
  CreateIfWanted(create, dir);
  return dir;
}

WString MultiInst::GetDataSubDir(int32_t index, bool create) const {
  // "." names the app-data folder itself, written with its trailing backslash.
  WString dir = index == kDataSelf ? app_data_dir_ + u"\\" : app_data_dir_ + u"\\" + WString(Row(kDataDirNames, index));
  CreateIfWanted(create, dir);
  return dir;
}

WString MultiInst::GetDataDir(bool create) const {
  // Read from the registry on every call rather than kept from Init, falling back to the fixed
  // default root.
  WString dir = reg::GetString(Hive::kLocalMachine, product_key_, u"TessaroData", kDataRootDefault);
  CreateIfWanted(create, dir);
  return dir;
}

WString MultiInst::GetDataAppDir() const { return GetDataDir(false) + u"\\app"; }

WString GetUserFolderPath(int csidl, WStringView fallback) {
  WString path = GetUserFolderPathCached(csidl);
  return path.empty() ? WString(fallback) : path;
}

WString InstallRootFromModuleDir(WStringView folder) {
  WString root(folder);
  if (ScansAsFourNumbers(platform::winpath::FileName(root))) root = platform::winpath::Parent(root);
  if (platform::EqualsNoCase(platform::winpath::FileName(root), u"Application")) root = platform::winpath::Parent(root);
  return root;
}

WString NormalizeDevicePath(WStringView path) {
  if (path.empty()) return WString(path);
  WString normal = platform::winpath::Normalize(path);
  // A bare four-character prefix is kept, and stripping happens after normalisation.
  if (normal.size() > 4 && (normal.starts_with(u"\\\\?\\") || normal.starts_with(u"\\\\.\\"))) normal.erase(0, 4);
  return normal;
}

WString GetVendorTempDir(bool create) {
  WString dir = JoinPart(platform::TempPathW(), kMaker);
  CreateIfWanted(create, dir);
  return dir;
}

WString GetProductTempDir(int32_t index) {
  // The vendor folder is always created first. Row 0 and out-of-range indexes join an empty part,
  // leaving a trailing backslash.
  WString dir = JoinPart(JoinPart(GetVendorTempDir(true), u"Tessaro"), Row(kTempDirNames, index));
  CreateDirectories(dir);
  return dir;
}

}  // namespace base
