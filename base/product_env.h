// Where the product lives on this machine: its registry keys, install root, per-user app-data
// folder, data root, temporary folders, and each component's folder and key; and the installed
// versions and settings values kept under those keys.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/wide_text.h"

namespace base {

// Indexes of the component key and folder tables. Other numbers are accepted and name no component.
enum ComponentType : int32_t {
  kComponentProduct = 0,
  kComponentApplication = 1,  // the main application (Tessaro.exe, TessaroEmulator.exe)
  kComponentBox = 2,
  kComponentImage = 3,        // the Android system image and its virtual disks
  kComponentTzrkRuntime = 4,  // the mini-program runtime
  kComponentGamer = 5,
  kComponentApplet = 6,
  kComponentHybridCloud = 7,
  kComponentUlvarEngine = 12,  // the earlier engine
  kComponentKnowledgebase = 13,
  kComponentOrbitto = 201,  // the AI assistant
};

// Sub-folders of the app-data folder.
enum DataDirType : int32_t {
  kDataParent = 0,
  kDataSelf = 1,
  kDataApps = 2,
  kDataConfig = 3,
  kDataDb = 4,
  kDataOfflinePage = 5,
  kDataWebEngineCache = 6,
  kDataTzrk = 7,
  kDataResources = 8,
  kDataContextMenu = 9,
  kDataCef = 10,
  kDataVm = 11,
  kDataAmsCache = 12,
};

// Sub-folders of the product's temporary folder.
enum TempDirType : int32_t {
  kTempRoot = 0,
  kTempTips = 1,
  kTempInstallResources = 2,
  kTempModeMaps = 3,
  kTempCache = 4,
  kTempBootAnimation = 5,
  kTempCaton = 6,
  kTempCrash = 7,
  kTempVm = 8,
};

class MultiInst {
 public:
  static MultiInst& Instance();

  // Tests make their own; the product uses Instance().
  MultiInst() = default;
  MultiInst(const MultiInst&) = delete;
  MultiInst& operator=(const MultiInst&) = delete;

  // Fills the object once; later calls do nothing.
  void Init(platform::WStringView product_name);

  platform::WString GetRegKey(int32_t type) const;
  platform::WString GetEnvKey() const;
  platform::WString GetSettingsKey() const;

  // Every `create` makes the folder with its parents when it is missing; failures are ignored and the
  // path is returned all the same.
  platform::WString GetInstallPath(bool create) const;
  // Holds the new path even when the registry write fails; the result is the write's.
  bool SetInstallPath(platform::WStringView path);
  platform::WString GetComponentDir(int32_t type, bool create) const;
  platform::WString GetDataSubDir(int32_t index, bool create) const;
  platform::WString GetDataDir(bool create) const;
  platform::WString GetDataAppDir() const;

  // Versions: "1.0.0.0" means none is recorded.
  platform::WString GetMainVersion() const;
  // Writes HKLM, then HKCU, and reads back, up to three attempts; refuses "" and "1.0.0.0".
  bool SetMainVersion(platform::WStringView version);
  platform::WString ReadComponentVersion(int32_t type) const;
  platform::WString GetComponentVersion(int32_t type) const;
  platform::WString GetComponentVersionDir(int32_t type, bool create) const;
  bool HasApplicationFiles() const;
  // Held from before the main version is written until the registration after it is whole, so that
  // a run stopped in between leaves a product the next run installs again.
  bool SetRegistrationPending(bool pending);
  bool IsRegistrationPending() const;

  // Settings values.
  int32_t GetChannelId() const;
  int32_t GetClientType() const;
  bool SetClientType(int32_t value);
  bool SetExperimentId(std::string_view id);
  bool IsApiDebugMode() const;
  uint64_t GetAppStoreLaunchTime() const;
  std::string ReadEnvValue(platform::WStringView name) const;
  std::string GetDioaValue(int32_t kind) const;
  // A bit set of the Image folder's virtual disks: 1 system.vhd, 2 data.vhd; -1 when no disk file.
  int32_t GetVirtualDiskInfo() const;

 private:
  // One attempt of SetMainVersion.
  bool WriteVersion(platform::WStringView version);

  bool initialized_ = false;
  platform::WString product_name_;
  platform::WString product_key_;
  platform::WString box_key_;
  platform::WString app_data_dir_;
  platform::WString box_install_path_;
  mutable std::mutex install_path_mutex_;  // SetInstallPath runs on the install thread
  platform::WString install_path_;
};

// The known folder of the user (cached per folder number), or the fallback when there is none.
platform::WString GetUserFolderPath(int csidl, platform::WStringView fallback);

// The install root of an executable folder: a trailing "a.b.c.d" version folder, then a trailing
// "Application" folder are dropped.
platform::WString InstallRootFromModuleDir(platform::WStringView folder);
// Lexically normalised, without a leading \\?\ or \\.\.
platform::WString NormalizeDevicePath(platform::WStringView path);

// %TEMP%\Quillon.
platform::WString GetVendorTempDir(bool create);
// %TEMP%\Quillon\Tessaro\<sub-folder>, always created; row 0 ends with a backslash.
platform::WString GetProductTempDir(int32_t index);

// True when every name exists in the folder (an empty list: true).
bool AllPathsExist(platform::WStringView folder, const std::vector<platform::WString>& names);
std::string GetMsSdkDownRet();
// "SupplyId" of the sibling product, a REG_DWORD in the 32-bit registry view.
std::optional<uint32_t> GetSupplyId();
// Kept for the process once the value exists; 0 while it is absent.
int32_t GetVdiImageDiscType();
void ResetVdiImageDiscTypeForTesting();

}  // namespace base
