/*
 * Registers the uninstall entry and the URL protocol, both pointing at files in the engine's
 * component folder.
 */
#include "src/impl/uninstall_entry.h"

#include "base/log.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/strings.h"
#include "base/text_conv.h"
#include "common/uninstall_entry.h"

namespace impl {

using platform::WString;
using platform::WStringView;

bool RegisterUninstallEntry(WStringView version, bool engine_is_target) {
  const WString engine_dir = base::MultiInst::Instance().GetComponentDir(base::kComponentApplication, false);
  const WString uninstaller = engine_dir + u"\\Uninstall.exe";
  // With the engine as target this gives "<engine folder>\Uninstall.exe" --oem-uninstall=0
  // --uninstall-entry=1; otherwise the last value is 2.
  const WString uninstall_string = u"\"" + uninstaller + u"\" --oem-uninstall=0 --uninstall-entry=" +
                                   (engine_is_target ? u"1" : u"2");
  const WString entry = engine_is_target ? u"Velmora-ms" : u"Tessaro";
  // The engine's entry and display name are used only when the engine is the target; the publisher
  // is Quillon either way.
  const bool entry_written = common::WriteUninstallRegistry(
      entry, uninstall_string, uninstaller, engine_is_target ? u"QuillonLumora-移动应用引擎" : u"QuillonTessaro",
      version, u"Quillon");
  if (!entry_written) TLOG("[ERROR] write uninstall entry fail: {}", base::WideToUtf8(entry));
  const bool protocol_written =
      base::RegisterUrlProtocol(u"Tessaro", u"Velmora class", engine_dir + u"\\TessaroLauncher.exe");
  if (!protocol_written) TLOG("[ERROR] register url protocol fail: {}", "Tessaro");
  return entry_written && protocol_written;
}

}  // namespace impl
