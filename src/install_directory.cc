/*
 * Chooses the drive and folders for the product and measures how much space the app needs.
 * InitDefaultDirectory either asks GetSuitableDisk, which reports its choice, or builds the sorted
 * disk list through UpdateDiskInfoList. That path's FetchAppSizeOnce asks the app-detail service
 * at most once, and GetDiskSpaceRequired's answer feeds the drive listing. The three folders are
 * then built from the chosen letter, and NormalizeInstallPath swaps in command-line folders. All
 * state lives in the GConfig passed in.
 */
#include "src/install_directory.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/disk_choice.h"
#include "base/log.h"
#include "base/product_env.h"
#include "base/text_conv.h"
#include "platform/core/json_parse.h"
#include "platform/files/file_info.h"
#include "platform/core/win_path.h"
#include "src/report/feedback.h"
#include "src/service_queries.h"

using platform::WString;
using platform::WStringView;

namespace installer {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr char16_t kMaker[] = u"Quillon";
constexpr char16_t kProductFolder[] = u"Tessaro";
constexpr char16_t kDataFolder[] = u"TessaroData";

// For letter D and kProductFolder this gives D:\Program Files\Quillon\Tessaro.
WString ProgramFolder(char16_t letter, const char16_t* name) {
  return WString(1, letter) + u":\\Program Files\\" + kMaker + u"\\" + name;
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// "X:" at the start: the path names its drive.
bool StartsWithDrive(WStringView path) { return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':'; }

std::string LetterText(char16_t letter) { return base::WideToUtf8(WString(1, letter)); }

const char* Flag(bool on) { return on ? "Y" : "N"; }

// Enough space first, then solid-state, then not on USB, then more free space.
bool BetterDisk(const base::DiskInfo& a, const base::DiskInfo& b) {
  // The keys decide in order, each one only breaking a tie in the one before, so an SSD without
  // enough space ranks after a hard disk with enough. Disks equal on all four keys keep their
  // listing order under stable_sort.
  if (a.enough != b.enough) return a.enough;
  if (a.ssd != b.ssd) return a.ssd;
  if (a.usb != b.usb) return !a.usb;
  return a.free > b.free;
}

// A byte count from a JSON number; none for a negative or too large one.
std::optional<uint64_t> ByteCount(const json& value) {
  // This comes first because nlohmann counts non-negative integers as unsigned, and
  // is_number_integer holds for both kinds.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<uint64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The negated test also rejects NaN, and 2^64 itself is out of range; a fraction is cut, so
    // 1024.9 gives 1024.
    if (!(number >= 0.0 && number < 18446744073709551616.0)) return std::nullopt;
    return static_cast<uint64_t>(number);
  }
  return std::nullopt;
}

// A folder that exists, or that this call made.
bool FolderUsable(WStringView folder) {
  if (platform::Result<platform::FileAttributeData> found = platform::GetFileAttributesEx(folder); found.ok()) {
    // A file at the path makes it unusable, and nothing is created over it.
    return (found->attributes & platform::kFileAttributeDirectory) != 0;
  }
  const platform::Result<bool> made = platform::CreateDirectoryTree(folder);
  return made.ok() && *made;
}

}  // namespace

void InitDefaultDirectory(config::GConfig& config) {
  char16_t letter = u'C';
  if (config.install_from_sdk != 0 || !config.install_directory.empty()) {
    // An SDK start or a command-line folder takes the letter that GetSuitableDisk says to use, and
    // that call also reports the choice.
    letter = GetSuitableDisk(config).first;
  } else {
    UpdateDiskInfoList(config);
    if (!config.disk_list.empty()) config.recommended_disk_root = config.disk_list.front().root;
    if (!config.recommended_disk_root.empty()) letter = config.recommended_disk_root.front();
    TLOG("[DiskInfoList]: {}", DiskInfoListText(config.disk_list));
  }
  config.install_dir = ProgramFolder(letter, kProductFolder);
  config.data_dir = ProgramFolder(letter, kDataFolder);
  // For letter D the folders are D:\Program Files\Quillon\Tessaro, ...\TessaroData and
  // ...\TessaroData\Component.
  config.component_dir = config.data_dir + u"\\Component";
  if (!config.download_directory.empty()) {
    // Each command-line folder replaces only its own default: a download folder moves the
    // components but leaves the data folder on the chosen drive.
    config.component_dir = NormalizeInstallPath(config.download_directory, config.component_dir);
  }
  if (!config.install_directory.empty()) {
    config.install_dir = NormalizeInstallPath(config.install_directory, config.install_dir);
  }
}

void FetchAppSizeOnce(config::GConfig& config) {
  // A preset detail text also returns here, which leaves disk_space_required at its current value.
  if (config.app_info_asked || !config.app_detail_text.empty()) return;
  config.app_info_asked = true;
  const std::string app_id = config.GetAppId();
  if (std::optional<std::string> answer = WithDefaultServices(config.services).app_info(app_id)) {
    config.app_detail_text = std::move(*answer);
  }
  config.disk_space_required = GetDiskSpaceRequired(config.app_detail_text);
}

void UpdateDiskInfoList(config::GConfig& config) {
  FetchAppSizeOnce(config);
  config.disk_list = base::ListFixedDrives(config.disk_space_required);
  std::stable_sort(config.disk_list.begin(), config.disk_list.end(), BetterDisk);
}

uint64_t GetDiskSpaceRequired(const std::string& app_detail_text) {
  try {
    // Document order: the first app is the first one the service wrote.
    const ordered_json detail = platform::ParseJsonText<ordered_json>(app_detail_text).value;
    const ordered_json& apps = detail.at("apps");
    // apps may be an array or an object; for an object, its first member in document order is
    // taken.
    if ((!apps.is_array() && !apps.is_object()) || apps.empty()) return kDefaultDiskSpaceRequired;
    const ordered_json& app = apps.is_array() ? apps.front() : apps.begin().value();
    // ext_info holds JSON as text, so it is parsed a second time.
    const json ext_info = platform::ParseJsonText(app.at("ext_info").get<std::string>()).value;
    // For {"apps":[{"ext_info":"{\"disk_space_required\":1073741824}"}]} this gives 1073741824. A
    // negative or non-numeric value gives the default, and a missing key or wrong type throws into
    // the catch below.
    return ByteCount(ext_info.at("disk_space_required")).value_or(kDefaultDiskSpaceRequired);
  } catch (const std::exception&) {
    return kDefaultDiskSpaceRequired;
  }
}

std::pair<char16_t, char16_t> GetSuitableDisk(config::GConfig& config) {
  std::map<std::string, std::string> params;
  std::pair<char16_t, char16_t> result;
  const std::string directory = base::WideToUtf8(config.install_directory);
  auto put_choice = [&params](const base::DiskChoice& choice) {
    params["disk_type"] = std::to_string(choice.kind);
    params["disk_id"] = LetterText(choice.letter);
    params["disk_strategy"] = std::to_string(choice.strategy);
    params["disk_free_size"] = std::to_string(choice.free);
  };
  // A folder without a drive ("games\x", "\\server\share") names no drive to measure.
  if (StartsWithDrive(config.install_directory)) {
    // Upper-cased so that d:\games is measured as drive D.
    const char16_t letter = UpperAscii(config.install_directory.front());
    const auto [expected, actual] = base::GetDiskInfoForDrive(letter);
    // The command-line drive is used only when the actual choice's strategy says the given drive
    // was taken; otherwise the expected letter is used.
    const char16_t use = actual.strategy == base::kStrategyGivenDrive ? actual.letter : expected.letter;
    put_choice(expected);
    params["disk_type_actual"] = std::to_string(actual.kind);
    params["disk_id_actual"] = LetterText(actual.letter);
    params["disk_free_size_actual"] = std::to_string(actual.free);
    params["cmd_line_install_directory"] = directory;
    TLOG("GetSuitableDisk expected disk:{} strategy:{} ssd_type:{} actual: disk:{} ssd_type:{} path:{}",
         LetterText(expected.letter), expected.strategy, expected.kind, LetterText(actual.letter), actual.kind,
         directory);
    result = {use, static_cast<char16_t>(expected.letter)};
  } else {
    const base::DiskChoice choice = base::EnumerateDisks();
    TLOG("GetSuitableDisk disk:{} strategy:{} ssd_type:{}", LetterText(choice.letter), choice.strategy, choice.kind);
    put_choice(choice);
    // The drive branch always reports the folder; this one reports it only when one was given,
    // such as \\server\share.
    if (!directory.empty()) params["cmd_line_install_directory"] = directory;
    result = {static_cast<char16_t>(choice.letter), static_cast<char16_t>(choice.letter)};
  }
  feedback::ReportDiskConfirm(params);
  return result;
}

WString NormalizeInstallPath(WStringView folder, WStringView fallback) {
  WString path(folder);
  // Both slash kinds become backslashes before normalising. Trailing backslashes are then dropped,
  // and a bare drive gets its root back, so D: ends as D:\.
  std::replace(path.begin(), path.end(), u'/', u'\\');
  path = platform::winpath::Normalize(path);
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  if (!path.empty() && path.back() == u':') path += u'\\';

  if (path.empty()) return WString(fallback);
  // A path with a drive needs a separator right after it, so D:games takes the fallback. A path
  // without a drive needs a root name, so games\x takes it too.
  if (StartsWithDrive(path)) {
    if (path.size() < 3 || !platform::winpath::IsSeparator(path[2])) return WString(fallback);
  } else if (platform::winpath::RootName(path).empty()) {
    return WString(fallback);
  }
  // A missing folder is created here, so a usable answer may leave a new folder behind.
  return FolderUsable(path) ? path : WString(fallback);
}

WString GetStoreUiDllPath() {
  return base::MultiInst::Instance().GetComponentVersionDir(base::kComponentApplication, false) + u"\\store_ui_dll.dll";
}

std::string DiskInfoListText(const std::vector<base::DiskInfo>& disks) {
  std::string text;
  for (const base::DiskInfo& disk : disks) {
    // Entries are joined by " | ", and an empty list gives empty text.
    if (!text.empty()) text += " | ";
    text +=
        fmt::format("[Root:{}][Total:{}][Free:{}][System:{}][SSD:{}][USB:{}][Enough:{}]", base::WideToUtf8(disk.root),
                    disk.total, disk.free, Flag(disk.system), Flag(disk.ssd), Flag(disk.usb), Flag(disk.enough));
  }
  return text;
}

}  // namespace installer
