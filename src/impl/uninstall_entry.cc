#include "src/impl/uninstall_entry.h"

#include "base/product_env.h"
#include "base/registry.h"
#include "base/strings.h"
#include "common/uninstall_entry.h"

void RegisterUninstallEntry(WStringView version, bool engine_is_target) {
  const WString engine_dir = MultiInst::Instance().GetComponentDir(kComponentApplication, false);
  const WString uninstaller = engine_dir + u"\\Uninstall.exe";
  const WString uninstall_string = u"\"" + uninstaller + u"\" --oem-uninstall=0 --uninstall-entry=" +
                                   (engine_is_target ? u"1" : u"2");
  // The entry is a convenience of the user's: a value that could not be written fails nothing.
  WriteUninstallRegistry(engine_is_target ? u"Velmora-ms" : u"Tessaro", uninstall_string, uninstaller,
                         engine_is_target ? u"QuillonLumora-移动应用引擎" : u"QuillonTessaro", version, u"Quillon");
  RegisterUrlProtocol(u"Tessaro", u"Velmora class", engine_dir + u"\\TessaroLauncher.exe");
}
