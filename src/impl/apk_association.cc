/*
 * Points the ".apk" file type at a class of its own in both the per-user and machine hives. That
 * class gets an icon from the application folder and two shell verbs that run the launcher on the
 * opened file. The shell is told only when the type's own key was rewritten. The helpers build the
 * launcher's command line and write one default value into both hives.
 */
#include "src/impl/apk_association.h"

#include <string>

#include "base/command_line_builder.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "platform/shell/change_notify.h"
#include "src/impl/launcher_shortcuts.h"

namespace impl {

using platform::WString;
using platform::WStringView;

namespace {

constexpr char16_t kApkKey[] = u"Software\\Classes\\.apk";
constexpr char16_t kProgId[] = u"Velmora.apk";
constexpr char16_t kProgIdKey[] = u"Software\\Classes\\Velmora.apk";
constexpr char16_t kOpenVerb[] = u"open";
constexpr char16_t kOpenWithVerb[] = u"使用QuillonLumora打开";
constexpr base::reg::Hive kHives[] = {base::reg::Hive::kCurrentUser, base::reg::Hive::kLocalMachine};

// Other client types get no association at all, and the call returns false.
bool IsAssociatingClientType(int32_t client_type) { return client_type == 0 || client_type == 2; }

// The launcher's path is quoted: unquoted, a blank in it ("C:\Program Files\...") would let the
// shell start a program named after the path's first word.
WString LauncherCommand() {
  // The shell fills "%1" with the opened file's path; the other switches come from the command
  // line builder.
  return u"\"" + LauncherPath() + u"\" " +
         base::BuildCommandLine({{"from", std::to_string(kFromApkAssociation)},
                                 {"launch-proc-name", "Tessaro.exe"},
                                 {"local-install", "%1"}});
}

bool SetDefaultInBothHives(WStringView key, WStringView text) {
  bool ok = true;
  for (base::reg::Hive hive : kHives) ok &= base::reg::SetString(hive, key, u"", text);
  return ok;
}

}  // namespace

bool ApkFileAssociation() {
  if (!IsAssociatingClientType(base::MultiInst::Instance().GetClientType())) return false;
  bool ok = true;
  bool changed = false;
  for (base::reg::Hive hive : kHives) {
    // A hive that already names the class is left alone, so a run that finds both in place neither
    // writes the type key nor notifies the shell.
    if (base::reg::GetString(hive, kApkKey, u"", u"DEFAULT_VALUE") == kProgId) continue;
    changed = true;  // even when the write fails: the shell is told all the same
    ok &= base::reg::SetString(hive, kApkKey, u"", kProgId);
  }
  const WString prog_id_key = kProgIdKey;
  ok &= SetDefaultInBothHives(
      prog_id_key + u"\\DefaultIcon",
      base::MultiInst::Instance().GetComponentDir(base::kComponentApplication, false) + u"\\apk.ico");
  const WString command = LauncherCommand();
  // Both verbs get the same command; only the verb name under shell differs.
  ok &= SetDefaultInBothHives(prog_id_key + u"\\shell\\" + kOpenVerb + u"\\command", command);
  ok &= SetDefaultInBothHives(prog_id_key + u"\\shell\\" + kOpenWithVerb + u"\\command", command);
  if (changed) {
    platform::shell::ChangeNotify(platform::shell::kShcneAssocChanged,
                                  platform::shell::kShcnfDword | platform::shell::kShcnfFlush);
  }
  return ok;
}

}  // namespace impl
