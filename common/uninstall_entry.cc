/*
 * Writes the five values of the product's uninstall entry under HKEY_LOCAL_MACHINE and reports
 * whether every write succeeded.
 */
#include "common/uninstall_entry.h"

#include "base/registry.h"

using platform::WString;
using platform::WStringView;

namespace common {

bool WriteUninstallRegistry(WStringView entry_name, WStringView uninstall_command, WStringView icon_path,
                            WStringView display_name, WStringView version, WStringView publisher) {
  const WString key = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + WString(entry_name);
  const std::pair<const char16_t*, WStringView> values[] = {
      {u"DisplayIcon", icon_path},     {u"DisplayName", display_name}, {u"DisplayVersion", version},
      {u"Publisher", publisher},       {u"UninstallString", uninstall_command},
  };
  bool all_written = true;
  for (const auto& [name, text] : values) {
    // The call comes before && so a failed write cannot short-circuit the rest: every value is
    // still attempted, and one false keeps the result false.
    all_written = base::reg::SetString(base::reg::Hive::kLocalMachine, key, name, text) && all_written;
  }
  return all_written;
}

}  // namespace common
