// Where the product goes: the install, data and component folders on one chosen drive, each
// replaced by a usable folder from the command line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/disk.h"
#include "src/config/global_config.h"

namespace installer {

// Fills install_dir, data_dir and component_dir (and on an ordinary start the disk list and the
// recommended drive, its best one).
void InitDefaultDirectory(config::GConfig& config);

// Asks the app-detail service how much space the app needs, the first time in the process only
// (an ask that got no answer is not repeated: 20 GiB then stands), unless an answer is at hand.
void FetchAppSizeOnce(config::GConfig& config);

// FetchAppSizeOnce, then lists the fixed drives measured against the space the app needs, best
// first.
void UpdateDiskInfoList(config::GConfig& config);

// The bytes that the app's details ask for ("disk_space_required" in the first app's "ext_info"),
// else 20 GiB.
uint64_t GetDiskSpaceRequired(const std::string& app_detail_text);
inline constexpr uint64_t kDefaultDiskSpaceRequired = 21474836480ull;

// The disk ladder's choice, logged and reported as "installer_disk_confirm": first the letter to
// use (the command-line drive when it is usable), then the letter the ladder expected.
std::pair<char16_t, char16_t> GetSuitableDisk(config::GConfig& config);

// The folder in its normal form when it is an absolute folder that exists or could be made now;
// otherwise the fallback unchanged.
platform::WString NormalizeInstallPath(platform::WStringView folder, platform::WStringView fallback);

// "store_ui_dll.dll" in the installed main application's version folder.
platform::WString GetStoreUiDllPath();

// "[Root:C:/][Total:..][Free:..][System:Y][SSD:N][USB:N][Enough:Y] | ..." for the log.
std::string DiskInfoListText(const std::vector<base::DiskInfo>& disks);

}  // namespace installer
