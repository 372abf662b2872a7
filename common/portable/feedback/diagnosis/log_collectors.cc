/*
 * Copies the product's log files into a diagnosis folder, each named by a tag followed by the
 * file's own name, with no sub-folder path kept. The Collect functions choose the sources and pass
 * each entry to CopyLogTree, which either copies one matching file or walks a folder with Walk.
 * Walk counts entries and depth against the folder's bounds and stops once the folder reports
 * Closed, so the order of the Collect calls decides which logs fall within the bounds.
 */
#include "common/portable/feedback/diagnosis/log_collectors.h"

#include <fmt/format.h>

#include "base/product_env.h"
#include "common/portable/feedback/diagnosis/log_filter.h"
#include "platform/core/win_path.h"

namespace diagnosis {
namespace {

using platform::EntryKind;
using platform::NoLinkFolder;
using platform::Result;

// One file directly in the product's temporary folder and the tag that begins its copy's name;
// when several files share a tag, their own names keep the copies apart.
struct TempLog {
  const char* file;
  const char* tag;
};
// Kept out of kTempLogs so that CollectInstallerLog can take it on its own, ahead of the others.
constexpr TempLog kInstallerLog = {"velmora_install.log", "[temp-install]"};
constexpr TempLog kTempLogs[] = {
    {"uninstall.log", "[temp-uninstall]"},
    {"launcher.log", "[temp-launcher]"},
    {"VelmoraStore_dxdiag.log", "[temp-dxdiag]"},
    {"PC_ZQV_SDK.log", "[temp-PC_ZQV_SDK]"},
    {"VelmoraVfs.exe.log", "[temp-vfs]"},
    {"context_menu_ext.dll.log", "[temp-win10menu]"},
    {"PCzqvContextMenu.dll.log", "[temp-win11menu]"},
    {"silent_process.log", "[temp-silent_process]"},
    {"CEF_Velmora.log", "[temp-cef]"},
    {"CEF_VelmoraStore.log", "[temp-cef]"},
    {"CEF_VelmoraAiAssistant.log", "[temp-cef]"},
    {"VelmoraAiAssistant.log", "[temp-aiassistant]"},
    {"VelmoraAiAssistant.bak.log", "[temp-aiassistant]"},
    {"VelmoraAiLeafscout.log", "[temp-aiassistant]"},
    {"VelmoraAiLeafscout.bak.log", "[temp-aiassistant]"},
    {"knowledgebase.log", "[temp-knowledgebase]"},
    {"remote_opengl_server.log", "[temp-remote_opengl]"},
    {"AppletSdkAdapter.log", "[temp-AppletSdkAdapter]"},
};

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because substr with a start past the end would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Every entry below `dir`, pre-order, each folder's own order; `visit` sees each entry with the
// folder that holds it. Entries and levels are counted against the folder's bounds. False when a
// listing or a sub-folder failed, which ends the whole walk.
template <typename Visit>
bool Walk(const NoLinkFolder& dir, int depth, size_t& entries, DiagnosisFolder& folder, const Visit& visit) {
  const CollectionLimits& limits = folder.limits();
  // Reaching a bound ends the walk but is not a failure, so it returns true.
  if (entries >= limits.tree_entries || folder.Closed()) return true;
  // Asks only for what is left of the entry bound: with 100000 allowed and 99990 already seen, at
  // most 10.
  Result<platform::FolderListing> listing = dir.List(limits.tree_entries - entries);
  if (!listing.ok()) return false;
  for (const platform::FolderEntry& entry : listing->entries) {
    ++entries;
    visit(dir, entry);
    // The root is depth 0; with tree_depth 16, folders at depths 0 to 15 are listed, and a folder
    // found at depth 15 is visited but not opened.
    if (entry.kind == EntryKind::kFolder && depth + 1 < limits.tree_depth) {
      Result<NoLinkFolder> sub = dir.OpenFolder(entry.name);
      if (!sub.ok() || !Walk(*sub, depth + 1, entries, folder, visit)) return false;
    }
    // Checked after each entry, so a copy that closes the collection ends the walk at once rather
    // than at the end of the listing.
    if (entries >= limits.tree_entries || folder.Closed()) return true;
  }
  return true;
}

// The version folders among the direct entries of the folder at `root`, in its order.
template <typename Each>
void ForEachVersionFolder(platform::WStringView root, DiagnosisFolder& folder, const Each& each) {
  Result<NoLinkFolder> dir = NoLinkFolder::Open(root);
  if (!dir.ok()) return;
  Result<platform::FolderListing> listing = dir->List(folder.limits().tree_entries);
  if (!listing.ok()) return;
  for (const platform::FolderEntry& entry : listing->entries) {
    if (entry.kind != EntryKind::kFolder || !IsVersionFolderName(entry.name)) continue;
    Result<NoLinkFolder> version = dir->OpenFolder(entry.name);
    // A version folder that cannot be opened ends the loop, and the folders after it are not
    // visited.
    if (!version.ok()) return;
    each(*version, entry.name);
  }
}

platform::WString Joined(platform::WStringView head, std::u16string_view tail) { return platform::winpath::Join(head, tail); }

}  // namespace

void CopyLogTree(std::string_view tag, const NoLinkFolder& parent, const std::string& name, DiagnosisFolder& folder) {
  Result<EntryKind> kind = parent.KindOf(name);
  if (!kind.ok()) return;
  const std::string prefix(tag);
  if (*kind == EntryKind::kFile) {
    if (IsDiagnosisLogFile(name)) folder.CopyIn(parent, name, prefix + name);
    return;
  }
  if (*kind != EntryKind::kFolder) return;  // a link or a special file
  Result<NoLinkFolder> root = parent.OpenFolder(name);
  if (!root.ok()) return;
  // Each call starts its own count, so each log folder gets the whole entry bound.
  size_t entries = 0;
  // A folder whose own name matches is not copied: only files directly in the diagnosis folder
  // reach the archive. The files below it are walked like any others.
  Walk(*root, 0, entries, folder, [&](const NoLinkFolder& dir, const platform::FolderEntry& entry) {
    // The target name is the tag plus the file name, so files of one name in different sub-folders
    // map to one target; CopyIn never overwrites, so the first one walked is kept.
    if (entry.kind == EntryKind::kFile && IsDiagnosisLogFile(entry.name)) folder.CopyIn(dir, entry.name, prefix + entry.name);
  });
}

void CopyLogTree(std::string_view tag, platform::WStringView source, DiagnosisFolder& folder) {
  while (!source.empty() && platform::winpath::IsSeparator(source.back())) source.remove_suffix(1);
  // Trailing separators are trimmed so that a path ending in a separator still names its last
  // folder; a path with no last element gives nothing.
  const platform::WString name = platform::winpath::FileName(source);
  if (name.empty()) return;
  Result<NoLinkFolder> parent = NoLinkFolder::Open(platform::winpath::Parent(source));
  if (!parent.ok()) return;
  CopyLogTree(tag, *parent, platform::Utf16ToUtf8(name), folder);
}

void CollectSetupLogs(DiagnosisFolder& folder) {
  Result<NoLinkFolder> components =
      NoLinkFolder::Open(Joined(base::MultiInst::Instance().GetDataDir(false), u"Component"));
  if (!components.ok()) return;
  size_t entries = 0;
  // Visits every folder under Component at any depth and tries its logs entry; a folder with none
  // fails the kind check in CopyLogTree and gives nothing.
  Walk(*components, 0, entries, folder, [&](const NoLinkFolder& dir, const platform::FolderEntry& entry) {
    if (entry.kind != EntryKind::kFolder) return;
    Result<NoLinkFolder> setup = dir.OpenFolder(entry.name);
    // The tag uses the folder's own name, not its path, so folders of one name at different depths
    // share a tag.
    if (setup.ok()) CopyLogTree(fmt::format("[setup-{}]", entry.name), *setup, "logs", folder);
  });
}

void CollectEngineLogs(platform::WStringView root, DiagnosisFolder& folder) {
  ForEachVersionFolder(root, folder, [&](const NoLinkFolder& version, const std::string& name) {
    CopyLogTree(fmt::format("[velmora-{}]", name), version, "logs", folder);
  });
}

void CollectAssistantLogs(DiagnosisFolder& folder) {
  ForEachVersionFolder(base::MultiInst::Instance().GetComponentDir(base::kComponentOrbitto, false), folder,
                       [&](const NoLinkFolder& version, const std::string& name) {
                         CopyLogTree(fmt::format("[orbitto-{}]", name), version, "logs", folder);
                       });
}

void CollectRenderLogs(platform::WStringView root, DiagnosisFolder& folder) {
  ForEachVersionFolder(root, folder, [&](const NoLinkFolder& version, const std::string& name) {
    const std::string tag = fmt::format("[ulvar-{}]", name);
    CopyLogTree(tag, version, "render", folder);
    Result<platform::FolderListing> listing = version.List(folder.limits().tree_entries);
    if (!listing.ok()) return;
    for (const platform::FolderEntry& entry : listing->entries) {
      if (entry.kind == EntryKind::kFile && (StartsWith(entry.name, "ulvar") || StartsWith(entry.name, "velmora_drv")) &&
          EndsWith(entry.name, ".log")) {
        // Each chosen file goes through CopyLogTree, which checks its kind again and applies
        // IsDiagnosisLogFile; the .log ending always passes that test.
        CopyLogTree(tag, version, entry.name, folder);
      }
    }
  });
  Result<NoLinkFolder> app = NoLinkFolder::Open(base::MultiInst::Instance().GetDataAppDir());
  if (!app.ok()) return;
  Result<platform::FolderListing> listing = app->List(folder.limits().tree_entries);
  if (!listing.ok()) return;
  for (const platform::FolderEntry& entry : listing->entries) {
    if (entry.kind == EntryKind::kFile && StartsWith(entry.name, "logcatd")) {
      // Names beginning with logcatd pass IsDiagnosisLogFile by their prefix, whatever they end
      // with.
      CopyLogTree("[ulvar_android]", *app, entry.name, folder);
    }
  }
}

void CollectInstallerLog(DiagnosisFolder& folder) {
  Result<NoLinkFolder> temp = NoLinkFolder::Open(base::GetProductTempDir(base::kTempRoot));
  if (temp.ok()) CopyLogTree(kInstallerLog.tag, *temp, kInstallerLog.file, folder);
}

void CollectTempLogs(DiagnosisFolder& folder) {
  Result<NoLinkFolder> temp = NoLinkFolder::Open(base::GetProductTempDir(base::kTempRoot));
  if (!temp.ok()) return;
  // Taken in table order, so when a bound is reached the later entries are the ones left out.
  for (const TempLog& log : kTempLogs) CopyLogTree(log.tag, *temp, log.file, folder);
}

}  // namespace diagnosis
