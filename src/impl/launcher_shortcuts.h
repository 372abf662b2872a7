// The product's shell links: the desktop and Start-menu links to the launcher, the desktop link's
// brand name and its registry records.
#pragma once

#include <cstdint>

#include "platform/core/wide_text.h"

namespace impl {

// The "from" numbers the launcher is started with.
constexpr int32_t kFromDesktopLink = 2;
constexpr int32_t kFromStartMenuLink = 4;
constexpr int32_t kFromApkAssociation = 13;

inline constexpr char16_t kDesktopLinkMark[] = u"pczqv.sdk.desktop_link.mark";

// One link to write. An empty arguments or icon text is not set.
struct ShortcutInfo {
  platform::WString target_path;
  platform::WString link_path;
  platform::WString arguments;
  platform::WString description;
  platform::WString icon_location;

  // True only when the link file was written.
  bool Save() const;
};

// A link creator gets the link's file name in `link_path`, puts the link into its folder and
// writes it; `link_path` then holds where. A file of that name that is not the product's is left
// alone: the link gets the name with "-手机版" instead. COM must be initialised on the thread.
using LinkCreator = bool (*)(ShortcutInfo& info);
bool CreateDesktopShortcut(ShortcutInfo& info);    // the user's desktop, made when missing
bool CreateStartMenuShortcut(ShortcutInfo& info);  // the Programs folder of all users

// A link to the launcher for the "from" number, made by the creator. The desktop link (2) takes the
// brand's name, remembered first as "LastLnk".
bool CreateLauncherShortcut(LinkCreator creator, int32_t from);
// The desktop link, and its mark once it was made. The mark itself is not looked at.
void CreateDesktopShortcutOnce();

// True when the file at the path is a link whose target lies in the product ("Tessaro").
bool IsProductShortcut(platform::WStringView link_path);

// The desktop link's name for the installed client type.
platform::WString GetLinkNameByBrand();
// Remembers the desktop link's latest name (HKCU <env key>\Values "LastLnk").
bool SaveLastLinkName(platform::WStringView name);

// The launcher in the Application folder, which the links and the .apk association start.
platform::WString LauncherPath();

}  // namespace impl
