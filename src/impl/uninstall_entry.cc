#include "src/impl/uninstall_entry.h"

#include "base/product_env.h"
#include "base/registry.h"
#include "base/strings.h"

namespace {

constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

}  // namespace

void WriteUninstallRegistry(WStringView key_name, WStringView uninstall_string, WStringView display_icon,
                            WStringView display_name, WStringView display_version, WStringView publisher) {
  const WString key = kUninstallKey + WString(key_name);
  const auto hklm = reg::Hive::kLocalMachine;
  reg::SetString(hklm, key, u"DisplayIcon", display_icon);
  reg::SetString(hklm, key, u"DisplayName", display_name);
  reg::SetString(hklm, key, u"DisplayVersion", display_version);
  reg::SetString(hklm, key, u"Publisher", publisher);
  reg::SetString(hklm, key, u"UninstallString", uninstall_string);
}

void RegisterUninstallEntry(WStringView version, bool engine_is_target) {
  const WString engine_dir = MultiInst::Instance().GetComponentDir(kComponentApplication, false);
  const WString uninstaller = engine_dir + u"\\Uninstall.exe";
  const WString uninstall_string = u"\"" + uninstaller + u"\" --oem-uninstall=0 --uninstall-entry=" +
                                   (engine_is_target ? u"1" : u"2");
  WriteUninstallRegistry(engine_is_target ? u"Velmora-ms" : u"Tessaro", uninstall_string, uninstaller,
                         engine_is_target ? u"QuillonLumora-移动应用引擎" : u"QuillonTessaro", version, u"Quillon");
  RegisterUrlProtocol(u"Tessaro", u"Velmora class", engine_dir + u"\\TessaroLauncher.exe");
}
