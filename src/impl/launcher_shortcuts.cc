/*
 * Creates the product's launcher shell links and the records kept about them.
 * CreateLauncherShortcut fills a ShortcutInfo aimed at LauncherPath, picks the file name and hands
 * the info to a LinkCreator. Each creator resolves a folder and calls PlaceAndSave, which settles
 * the final path and writes the link through ShortcutInfo::Save. IsProductShortcut decides whether
 * an existing file may be overwritten, and SaveLastLinkName records the desktop link's name in the
 * registry.
 */
#include "src/impl/launcher_shortcuts.h"

#include <map>
#include <optional>
#include <string>

#include "base/command_line_builder.h"
#include "base/file_helpers.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/registry_records.h"
#include "platform/core/win_path.h"
#include "platform/files/file_ops.h"
#include "platform/files/known_folders.h"
#include "platform/shell/shell_link.h"

namespace impl {

using platform::WString;
using platform::WStringView;

namespace {

constexpr char16_t kDefaultLinkName[] = u"QuillonTessaro-畅玩手机游戏";
constexpr char16_t kLinkExtension[] = u".lnk";
constexpr char16_t kRenamedLinkSuffix[] = u"-手机版";
constexpr char16_t kProductMark[] = u"Tessaro";
constexpr char16_t kLastLinkName[] = u"LastLnk";

// Puts the link into the folder, keeping a same-name file of someone else's.
bool PlaceAndSave(const std::optional<WString>& folder, ShortcutInfo& info) {
  // An empty folder result writes nothing and reports failure.
  if (!folder) return false;
  namespace winpath = platform::winpath;
  WString path = winpath::Join(*folder, info.link_path);
  // A same-name file that is the product's own link is overwritten in place. A foreign file is
  // kept and the link gets a sibling name instead, so "A.lnk" becomes "A-手机版.lnk"; any file
  // already at that name is deleted first.
  if (base::PathExists(path) && !IsProductShortcut(path)) {
    const WString name = winpath::FileName(info.link_path);
    path = winpath::Join(*folder, winpath::Stem(name) + kRenamedLinkSuffix + winpath::Extension(name));
    if (base::PathExists(path)) platform::DeleteFile(path);
  }
  // The caller gets the final path through info even when the save then fails.
  info.link_path = path;
  return info.Save();
}

}  // namespace

bool ShortcutInfo::Save() const {
  platform::shell::ShellLink link;
  link.path = target_path;
  link.description = description;
  link.arguments = arguments;
  link.icon_location = icon_location;
  // Only kOk counts as written.
  return platform::shell::SaveShellLink(link, link_path) == platform::com::kOk;
}

bool CreateDesktopShortcut(ShortcutInfo& info) {
  return PlaceAndSave(platform::GetFolderPath(platform::kCsidlDesktop | platform::kCsidlFlagCreate), info);
}

bool CreateStartMenuShortcut(ShortcutInfo& info) {
  return PlaceAndSave(platform::GetFolderPath(platform::kCsidlCommonPrograms), info);
}

bool CreateLauncherShortcut(LinkCreator creator, int32_t from) {
  ShortcutInfo info;
  info.target_path = LauncherPath();
  // For example, from 2 passes from=2 and launch-proc-name=Tessaro.exe, in the form
  // BuildCommandLine gives them.
  info.arguments = base::BuildCommandLine({{"from", std::to_string(from)}, {"launch-proc-name", "Tessaro.exe"}});
  info.link_path = WString(kDefaultLinkName) + kLinkExtension;
  // Only the desktop link takes the brand's name and is recorded; every other from value keeps the
  // default name. The name is saved before the creator runs, so it is recorded even when creating
  // the link fails.
  if (from == kFromDesktopLink) {
    const WString name = GetLinkNameByBrand();
    info.link_path = name + kLinkExtension;
    SaveLastLinkName(name);
  }
  return creator(info);
}

void CreateDesktopShortcutOnce() {
  // The mark is set only when the link was created.
  if (CreateLauncherShortcut(CreateDesktopShortcut, kFromDesktopLink)) base::RegistryMark(kDesktopLinkMark).Set();
}

bool IsProductShortcut(WStringView link_path) {
  platform::shell::ShellLink link;
  if (platform::shell::LoadShellLink(link_path, &link) != platform::com::kOk) return false;
  // The path is read into a buffer of MAX_PATH characters, its terminator included.
  const WStringView target = WStringView(link.path).substr(0, platform::shell::kLinkPathBuffer - 1);
  // The search is case-sensitive and matches anywhere in the target.
  return target.find(kProductMark) != WStringView::npos;
}

WString GetLinkNameByBrand() {
  // Client type 4 is the only branded name; any other type gets the default name.
  static const std::map<int32_t, WString> kNames = {{4, u"Lumora：小游戏盒子"}};
  auto it = kNames.find(base::MultiInst::Instance().GetClientType());
  return it != kNames.end() ? it->second : WString(kDefaultLinkName);
}

bool SaveLastLinkName(WStringView name) {
  return base::reg::SetString(base::reg::Hive::kCurrentUser, base::MultiInst::Instance().GetEnvKey() + u"\\Values",
                              kLastLinkName, name);
}

WString LauncherPath() {
  return base::MultiInst::Instance().GetComponentDir(base::kComponentApplication, false) + u"\\TessaroLauncher.exe";
}

}  // namespace impl
