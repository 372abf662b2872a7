/*
 * Gathers one diagnosis into a scratch folder and packs it into a 7z archive beside it.
 * CollectDiagnosis first clears an earlier archive and folder of the same names and old leftovers.
 * It then runs the collectors in a fixed order against one DiagnosisFolder, whose limits and
 * cancel flag can end collection early. Pack writes the folder's plain files into the archive, and
 * the folder is removed afterwards. g_live_folders, guarded by g_live_mutex, records the folders
 * this process is filling, so that leftover cleanup skips them.
 */
#include "common/portable/feedback/diagnosis/collect_diagnosis.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "base/product_env.h"
#include "common/portable/feedback/diagnosis/diagnosis_log.h"
#include "common/portable/feedback/diagnosis/entry_names.h"
#include "common/portable/feedback/diagnosis/log_collectors.h"
#include "platform/archive/archive_writer.h"
#include "platform/core/process_env.h"
#include "platform/core/win_path.h"
#include "platform/process/event_log_export.h"

namespace diagnosis {
namespace {

using platform::NoLinkFolder;
using platform::Result;
using platform::WString;

constexpr auto kEventLogAge = std::chrono::milliseconds(259200000);
constexpr char kArchivePrefix[] = "TessaroDiagnosis-";
constexpr char kArchiveSuffix[] = ".7z";

// The folders of the diagnoses this process is collecting now.
std::mutex g_live_mutex;
std::set<std::string> g_live_folders;

// Registers its name in g_live_folders for its lifetime, under g_live_mutex, so IsLive answers
// true for it meanwhile.
class LiveFolder {
 public:
  explicit LiveFolder(std::string name) : name_(std::move(name)) {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    g_live_folders.insert(name_);
  }
  ~LiveFolder() {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    g_live_folders.erase(name_);
  }

 private:
  std::string name_;
};

bool IsLive(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  return g_live_folders.count(name) != 0;
}

// The id of a diagnosis folder or archive name ("TessaroDiagnosis-<digits>[.7z]"); 0 for another name.
uint64_t DiagnosisIdOf(const std::string& name, bool archive) {
  std::string_view rest(name);
  // sizeof counts the terminating zero, hence the minus one.
  if (rest.substr(0, sizeof kArchivePrefix - 1) != kArchivePrefix) return 0;
  rest.remove_prefix(sizeof kArchivePrefix - 1);
  if (archive) {
    // sizeof kArchiveSuffix is one more than the suffix, so at least one byte must precede ".7z";
    // "TessaroDiagnosis-.7z" leaves ".7z" (3 bytes) and yields 0.
    if (rest.size() < sizeof kArchiveSuffix || rest.substr(rest.size() - (sizeof kArchiveSuffix - 1)) != kArchiveSuffix) return 0;
    rest.remove_suffix(sizeof kArchiveSuffix - 1);
  }
  // At most 19 digits, which always fit in uint64_t because its maximum has 20 digits, so the
  // accumulation cannot overflow. An empty id, a non-digit, or all zeros gives 0.
  if (rest.empty() || rest.size() > 19) return 0;
  uint64_t id = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  return id;
}

// Leftovers of earlier diagnoses in the archive's folder: folders of runs that ended with their
// process, and archives beyond the newest kKeptArchives. A folder younger than a collection may
// last belongs to a run that may still be going on in another process.
void RemoveLeftovers(const NoLinkFolder& parent, const std::string& own_archive, const CollectionLimits& limits) {
  Result<platform::FolderListing> listing = parent.List(100000);
  if (!listing.ok()) return;
  // Wall time in 100 ns units, so that it compares directly with a folder's numeric id.
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       base::CurrentClock().WallNow().time_since_epoch()).count() / 100;
  // Twice the collection time limit, in the same units. With a 60 s limit this is 600000000 × 2 =
  // 1200000000, so a folder goes only when its id is more than two minutes before now.
  const int64_t stale_after = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.time).count() / 100 * 2;
  std::vector<std::pair<uint64_t, std::string>> archives;
  for (const platform::FolderEntry& entry : listing->entries) {
    if (entry.kind == platform::EntryKind::kFolder) {
      const uint64_t id = DiagnosisIdOf(entry.name, false);
      // Id 0 marks a name of another form, which is never touched; folders of this process's
      // running collections are kept even when old.
      if (id != 0 && !IsLive(entry.name) && static_cast<int64_t>(id) < now - stale_after) {
        static_cast<void>(parent.RemoveEntry(entry.name));
      }
    } else if (entry.kind == platform::EntryKind::kFile && entry.name != own_archive) {
      if (const uint64_t id = DiagnosisIdOf(entry.name, true)) archives.emplace_back(id, entry.name);
    }
  }
  std::sort(archives.begin(), archives.end());
  // Sorted by id, oldest first. With five old archives and kKeptArchives 2, indices 0 to 2 are
  // removed and the two newest stay; removal failures are ignored.
  for (size_t i = 0; i + kKeptArchives < archives.size(); ++i) static_cast<void>(parent.RemoveEntry(archives[i].second));
}

// Each file is opened only to read its length; the copy itself goes through CopyIn by name, under
// the folder's own limits. A path whose folder or file cannot be opened is skipped.
void CopyExtraFiles(const std::vector<WString>& extra_files, DiagnosisFolder& folder) {
  for (const WString& path : extra_files) {
    Result<NoLinkFolder> parent = NoLinkFolder::Open(platform::winpath::Parent(path));
    if (!parent.ok()) continue;
    const std::string name = platform::Utf16ToUtf8(platform::winpath::FileName(path));
    Result<std::unique_ptr<platform::HostFile>> file = parent->OpenHostFile(name);
    if (!file.ok()) continue;
    const int64_t size = (*file)->Length();
    // A negative length is skipped, and so is a file of exactly kMaxExtraFileBytes.
    if (size < 0 || static_cast<uint64_t>(size) >= kMaxExtraFileBytes) continue;
    folder.CopyIn(*parent, name, name);
  }
}

// The files directly in the folder into a new archive, each under its name made valid where it is
// not UTF-8; sub-folders are left out. The writer is the installer's own: no archive library written
// out by an install is needed, so a diagnosis asked for before any install (when a start-up step
// failed, say) still goes out.
bool Pack(const NoLinkFolder& collected, const NoLinkFolder& parent, const std::string& archive_name,
          const CollectionLimits& limits) {
  // The listing bound is 16 above the CopyIn file limit; files written without CopyIn, such as the
  // event logs, are not counted in that limit.
  Result<platform::FolderListing> listing = collected.List(limits.files + 16);
  if (!listing.ok()) return false;
  std::vector<std::string> files;
  for (const platform::FolderEntry& entry : listing->entries) {
    if (entry.kind == platform::EntryKind::kFile) files.push_back(entry.name);
  }
  // names is indexed like files, giving the archive name of each.
  const std::vector<std::string> names = ArchiveEntryNames(files);
  Result<std::unique_ptr<platform::SevenZipWriter>> writer = platform::SevenZipWriter::Create(parent, archive_name);
  if (!writer.ok()) return false;
  bool packed = true;
  // Stops at the first file that cannot be added; Close runs only when every file went in.
  for (size_t i = 0; packed && i < files.size(); ++i) packed = (*writer)->AddFile(names[i], collected, files[i]).ok();
  packed = packed && (*writer)->Close().ok();
  // The writer is released before a failed archive is removed, so the removal does not act on a
  // file the writer still has.
  writer->reset();
  if (!packed) static_cast<void>(parent.RemoveEntry(archive_name));
  return packed;
}

}  // namespace

void ExportEventLogs(DiagnosisFolder& folder) {
  // Records older than kEventLogAge before now are left out; each channel's file is named after
  // it.
  const auto since = base::CurrentClock().WallNow() - kEventLogAge;
  for (const char* channel : {"Application", "System"}) {
    Result<> exported = platform::ExportEventLog(channel, since, folder.folder(), std::string(channel) + ".evtx");
    // A failed channel is reported with its error code and skipped; the other channel is still
    // tried.
    if (!exported.ok()) std::printf("EvtExportLog failed for initial export with %lu.\n", static_cast<unsigned long>(exported.error()));
  }
}

bool CollectDiagnosis(platform::WStringView archive_path, const std::vector<WString>& extra_files,
                      const CollectionLimits& limits, const std::atomic<bool>* cancelled) {
  const std::string archive_name = platform::Utf16ToUtf8(platform::winpath::FileName(archive_path));
  const std::string folder_name = platform::Utf16ToUtf8(platform::winpath::Stem(archive_path));
  // The folder is the archive name's stem. A path without an extension gives a stem equal to the
  // name, so folder and archive would clash, and such a path is refused.
  if (archive_name.empty() || folder_name.empty() || folder_name == archive_name) return false;
  Result<NoLinkFolder> parent = NoLinkFolder::Open(platform::winpath::Parent(archive_path));
  if (!parent.ok()) return false;
  // Registered before any cleanup, so RemoveLeftovers in this process passes over this folder for
  // the whole run.
  LiveFolder live(folder_name);
  // An archive or folder left under these exact names by an earlier run is removed first; failures
  // here are ignored.
  static_cast<void>(parent->RemoveEntry(archive_name));
  static_cast<void>(parent->RemoveEntry(folder_name));
  RemoveLeftovers(*parent, archive_name, limits);
  Result<NoLinkFolder> made = parent->MakeFolder(folder_name);
  if (!made.ok()) return false;

  // The DiagnosisFolder lives in this block only, so it is gone before the folder itself is
  // removed below.
  bool packed = false;
  {
    DiagnosisFolder folder(std::move(*made), limits, cancelled);
    base::MultiInst& product = base::MultiInst::Instance();
    const WString application = product.GetComponentDir(base::kComponentApplication, false);
    const WString temp = platform::TempPathW();
    // Collectors run in this order; once the folder's limits are reached, later copies through
    // CopyIn do nothing, so earlier logs take precedence.
    CollectInstallerLog(folder);
    WriteDiagnosisLog(folder);
    ExportEventLogs(folder);
    CollectSetupLogs(folder);
    CollectEngineLogs(application, folder);
    CollectAssistantLogs(folder);
    CollectRenderLogs(application, folder);
    CopyLogTree("[udex]", platform::winpath::Join(product.GetComponentVersionDir(base::kComponentBox, false), u"logs"),
                folder);
    CopyLogTree("[image]", platform::winpath::Join(product.GetComponentDir(base::kComponentImage, false), u"logs"),
                folder);
    CopyLogTree("[ulvar]", platform::winpath::Join(product.GetDataAppDir(), u"logs"), folder);
    CollectTempLogs(folder);
    CopyLogTree("[render]", platform::winpath::Join(temp, u"AndroidEmulator"), folder);
    CopyLogTree("[tzrk]", platform::winpath::Join(product.GetDataDir(false), u"tzrk_data\\log"), folder);
    CopyLogTree("[cloud_sdk]", platform::winpath::Join(temp, u"vrel_cgsdk"), folder);
    CopyLogTree("[context_menu]", product.GetDataSubDir(base::kDataContextMenu, true), folder);
    CopyExtraFiles(extra_files, folder);
    packed = Pack(folder.folder(), *parent, archive_name, limits);
  }
  // The scratch folder is removed whether or not packing succeeded; LiveFolder drops its name only
  // at return, after this.
  static_cast<void>(parent->RemoveEntry(folder_name));
  return packed;
}

}  // namespace diagnosis
