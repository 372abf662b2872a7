/*
 * Keeps the auto-continue task as a JSON file in a folder under the data root, plus a Run value
 * under the current user, and sends an event for each save, read and removal. A save checks the
 * count limit, then the data root (asking for it with create set), then the task folder, and only
 * then writes the record's text. A read parses the file and converts it through from_json. A
 * removal deletes the Run value first and the file after. report takes the package name out of the
 * installer parameter text, which is itself JSON.
 */
#include "src/tool/auto_continue_install.h"

#include <map>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "base/command_line_builder.h"
#include "base/log.h"
#include "base/process.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "common/data/json_text.h"
#include "platform/files/file_info.h"
#include "platform/files/file_ops.h"
#include "platform/core/file_write.h"
#include "platform/core/json_parse.h"
#include "platform/core/win_error.h"
#include "src/report/reporter.h"

using platform::WString;
using platform::WStringView;

namespace tool {

namespace auto_continue {
namespace {

using json = nlohmann::json;

constexpr char16_t kTaskDirName[] = u"continue_install_task";
constexpr char16_t kTaskFileName[] = u"task.json";
constexpr char16_t kLauncherName[] = u"TessaroLauncher.exe";

// Status of an entry: whether something is there; none when the query failed otherwise.
std::optional<bool> Exists(WStringView path) {
  // Three answers: a successful attribute query means present, "file not found" or "path not
  // found" means absent, and any other error gives none, so callers can tell a missing entry from
  // one whose status is unknown.
  const platform::Result<platform::FileAttributeData> found = platform::GetFileAttributesEx(path);
  if (found.ok()) return true;
  if (found.error() == platform::kErrorFileNotFound || found.error() == platform::kErrorPathNotFound) return false;
  return std::nullopt;
}

// An unknown status counts as a missing data root; `create` is passed on to GetDataDir.
bool DataRootExists(bool create) { return Exists(base::MultiInst::Instance().GetDataDir(create)).value_or(false); }

// The task folder, made (one level) when missing; throws when it can't be queried or made.
void EnsureTaskDir(WStringView dir) {
  // The folder is made only one level deep, which is why SaveContinueInstallTaskInfo checks the
  // data root before it gets here.
  std::optional<bool> exists = Exists(dir);
  if (!exists) throw std::runtime_error("task folder status unreadable: " + base::WideToUtf8(dir));
  if (*exists) return;
  if (uint32_t error = platform::CreateDirectory(dir); error != platform::kErrorSuccess) {
    throw std::runtime_error("create task folder failed: " + std::to_string(error));
  }
}

// A number as the library reads one (a boolean as 0 or 1, a floating value cut toward zero), except
// that a floating value its type cannot hold is refused: converting it would be undefined.
template <typename T>
T ReadTaskNumber(const json& value) {
  // Booleans become 0 or 1 here, before ReadNumber sees the value.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return data::ReadNumber<T>(value);
}

}  // namespace

// Resetting `value` to an empty object drops whatever it held before; the four keys written are
// the ones from_json requires back.
void to_json(json& value, const ContinueInstallTaskInfo& info) {
  value = json::object();
  value["count"] = info.count;
  value["installer_param"] = info.installer_param;
  value["display_name"] = info.display_name;
  value["timestamp"] = info.timestamp;
}

void from_json(const json& value, ContinueInstallTaskInfo& info) {
  // The number keys go through ReadTaskNumber, so a count written as 2.7 reads as 2 and one
  // written as true reads as 1. The text keys must be strings, and a missing key throws;
  // TryGetContinueInstallTaskInfo catches both.
  info.count = ReadTaskNumber<int32_t>(value.at("count"));
  value.at("installer_param").get_to(info.installer_param);
  value.at("display_name").get_to(info.display_name);
  info.timestamp = ReadTaskNumber<uint32_t>(value.at("timestamp"));
}

// Both paths use GetDataDir(false): they only build the text and never create the root.
WString ContinueInstallTaskDir() { return base::MultiInst::Instance().GetDataDir(false) + u"\\" + kTaskDirName; }

WString ContinueInstallTaskFile() { return ContinueInstallTaskDir() + u"\\" + kTaskFileName; }

bool SaveContinueInstallTaskInfo(const ContinueInstallTaskInfo& info) {
  // The limit is checked before the disk is touched: with the limit at 3, a record with count 2 is
  // saved and one with count 3 is refused.
  if (info.count >= kContinueCountLimit) {
    TLOG("save continue install task limit! {} {}", info.count, kContinueCountLimit);
    report(kActionSave, 1, info.installer_param, info.count, 0);
    return false;
  }
  // EnsureTaskDir throws on an unreadable or uncreatable folder, and dump throws on text that is
  // not UTF-8; both end in the catch below and are reported with result 0. A failed write returns
  // false without an event.
  try {
    if (!DataRootExists(true)) {
      TLOG("data dir not exist");
      report(kActionSave, 2, info.installer_param, info.count, 0);
      return false;
    }
    EnsureTaskDir(ContinueInstallTaskDir());
    const WString file = ContinueInstallTaskFile();
    // The text is made before the file is touched: a record that can't be written leaves the
    // previous task in place.
    const std::string text = json(info).dump();
    if (platform::WriteWholeFile(file, text) != platform::kErrorSuccess) {
      TLOG("file save fail {}", base::WideToUtf8(file));
      return false;
    }
    TLOG("save task info {}", base::WideToUtf8(file));
    report(kActionSave, 1, info.installer_param, info.count, 0);
    return true;
  } catch (const std::exception&) {
    report(kActionSave, 0, info.installer_param, info.count, 0);
    return false;
  }
}

std::optional<ContinueInstallTaskInfo> TryGetContinueInstallTaskInfo() {
  // A missing data root or an unreadable file gives none without an event; only a task that reads
  // whole is reported as kActionRead.
  if (!DataRootExists(false)) return std::nullopt;
  std::string text;
  if (platform::ReadWholeFile(ContinueInstallTaskFile(), &text) != platform::kErrorSuccess) return std::nullopt;
  ContinueInstallTaskInfo info;
  // Parsing and conversion are separate steps, so a syntax error and a wrong shape are each logged
  // with their own message.
  platform::ParsedJson<json> parsed = platform::ParseJsonText(text);
  if (!parsed.ok()) {
    TLOG("try get task info. parse json failed e:{}", parsed.message);
    return std::nullopt;
  }
  try {
    parsed.value.get_to(info);
  } catch (const std::exception& e) {
    TLOG("try get task info. parse json failed e:{}", e.what());
    return std::nullopt;
  }
  report(kActionRead, 1, info.installer_param, info.count, 0);
  return info;
}

void RemoveContinueInstallTask(const std::string& from_source, int32_t count, int32_t extra_code) {
  // The Run value is deleted before any check, so it goes even when the data root or the task file
  // is missing.
  base::reg::DeleteValue(kRunKey, {kRunValueName});
  if (!DataRootExists(false)) {
    TLOG("data dir not exist");
    return;
  }
  const WString file = ContinueInstallTaskFile();
  // An unknown status is treated as "no file", and nothing is deleted.
  if (!Exists(file).value_or(false)) {
    TLOG("task file not exist");
    return;
  }
  const uint32_t code = platform::DeleteFile(file);
  TLOG("remove continue install task file. path {} code {}", base::WideToUtf8(file), code);
  // The event's result is DeleteFile's platform error code itself.
  report(kActionRemove, static_cast<int32_t>(code), from_source, count, extra_code);
}

WString ContinueInstallRunCommand() {
  const WString launcher =
      base::MultiInst::Instance().GetComponentDir(base::kComponentApplication, false) + u"\\" + kLauncherName;
  // A std::map iterates its keys in sorted order: auto-continue-install, from, launch-proc-name.
  const std::map<std::string, std::string> options = {
      {"auto-continue-install", "1"},
      {"from", "9"},
      {"launch-proc-name", "TessaroInstaller.exe"},
  };
  // The launcher path is quoted so a folder name with spaces stays one argument.
  return u"\"" + launcher + u"\" " + base::BuildCommandLine(options);
}

bool SetContinueInstallRunKey() {
  return base::reg::SetString(base::reg::Hive::kCurrentUser, kRunKey, kRunValueName, ContinueInstallRunCommand());
}

// pkgname stays empty when from_source is not JSON or has no string "app_id"; the failure is only
// logged and the event is still sent. A failed parse is turned into an exception so that one catch
// handles both cases.
void report(int32_t action, int32_t result, const std::string& from_source, int32_t count, int32_t extra_code) {
  std::string pkgname;
  platform::ParsedJson<json> parsed = platform::ParseJsonText(from_source);
  try {
    if (!parsed.ok()) throw std::invalid_argument(parsed.message);
    pkgname = parsed.value.at("app_id").get<std::string>();
  } catch (const std::exception& e) {
    TLOG("auto continue install. report. parse json failed e:{}", e.what());
  }
  velmora_report::Reporter::GetInstance().Report("auto_continue_install",
                                                 {
                                                     {"action", std::to_string(action)},
                                                     {"result", std::to_string(result)},
                                                     {"count", std::to_string(count)},
                                                     {"extra_code", std::to_string(extra_code)},
                                                     {"from_source", from_source},
                                                     {"pkgname", pkgname},
                                                     {"proc_name", base::WideToUtf8(base::GetExeStem())},
                                                 });
}

}  // namespace auto_continue

}  // namespace tool
