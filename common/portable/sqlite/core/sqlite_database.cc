#include "common/portable/sqlite/core/sqlite_database.h"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include "base/file_helpers.h"
#include "base/log.h"
#include "base/report.h"
#include "base/text_conv.h"
#include "common/product_places.h"
#include "platform/files/copy_file.h"
#include "platform/files/file_info.h"
#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/win_path.h"

using platform::WString;
using platform::WStringView;

namespace common {

namespace {

std::mutex sites_lock;
std::vector<DbReportSite*>& AllSites() {
  static std::vector<DbReportSite*> sites;
  return sites;
}

}  // namespace

void SqliteDatabase::Initialize(WStringView path, const std::string& schema) {
  // A folder that can't be made shows as a failed open.
  base::CreateDirectories(platform::winpath::Parent(path));
  // Mapped once: the mapping's look at the file tells whether it is there.
  const std::optional<platform::HostEntry> host = platform::LookUpHostPath(path);
  using State = platform::HostEntry::State;
  if (!host || (host->state != State::kFound && host->state != State::kUnlooked)) {
    TLOG("DB file not exist, creating: {}", base::WideToUtf8(path));
  }
  try {
    // SQLite takes UTF-8 file names; ours are Windows paths of the machine. It gets the name of the
    // folder as it was found to lie within the machine, and follows no link on it, the file's own
    // included: an elevated installer must not make or change a database through one.
    std::optional<platform::Result<std::filesystem::path>> file;
    if (host) file.emplace(platform::ResolvedFilePath(host->path, platform::FolderMaking::kExisting));
    // In SQLite's own words, as when it cannot open the file itself.
    if (!file || !file->ok()) throw SQLite::Exception("unable to open database file", SQLITE_CANTOPEN);
    database_ = std::make_shared<SQLite::Database>(
        (*file)->string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, 0, "");
  } catch (const std::exception& e) {
    static DbReportSite site;
    site.Report(kDbOperationOpen, path, e.what(), "");
    database_.reset();
    return;
  }
  path_ = WString(path);
  if (!InitSchema(schema)) database_.reset();
}

bool SqliteDatabase::InitSchema(const std::string& schema) {
  static DbFailureSites sites;
  return RunReported(sites, kDbOperationSchema, path_, schema, "Create db failed, unknown error.", [&] {
    database_->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    database_->exec("PRAGMA busy_timeout = 5000");
    // One commit however many statements the schema holds, and none of them if one fails.
    SQLite::Transaction transaction(*database_);
    database_->exec(schema);
    transaction.commit();
  });
}

DbReportSite::DbReportSite() {
  std::lock_guard<std::mutex> guard(sites_lock);
  AllSites().push_back(this);
}

void DbReportSite::Report(DbOperation operation, WStringView path, std::string_view message, std::string_view sql) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (reported_) return;
  try {
    ReportOnceImpl(operation, path, message, sql);
    reported_ = true;
  } catch (...) {
    // The report itself failed: the site stays open, so the next failure here tries again.
  }
}

void ResetDbReportSitesForTesting() {
  std::lock_guard<std::mutex> guard(sites_lock);
  for (DbReportSite* site : AllSites()) {
    std::lock_guard<std::mutex> site_guard(site->mutex_);
    site->reported_ = false;
  }
}

void ReportOnceImpl(DbOperation operation, WStringView path, std::string_view message, std::string_view sql) {
  const WString file_name = platform::winpath::FileName(path);
  const std::string name = base::WideToUtf8(file_name);
  OperateDatabaseInfo info;
  info.sql_str = std::string(sql);
  info.detail = std::string(message);
  if (GetPathState(path) == PathState::kFile) {
    const WString logs = GetDbCopyFolder();
    const PathState logs_state = GetPathState(logs);
    if (logs_state == PathState::kMissing || logs_state == PathState::kUnreadable) base::CreateDirectories(logs);
    // Only the main file: the write-ahead log and shared-memory files stay behind. A link at its
    // place is not a database of ours: what it leads to is never copied.
    const platform::Result<platform::FileAttributeData> entry = platform::GetFileAttributesEx(path);
    const bool link = entry.ok() && (entry->attributes & platform::kFileAttributeReparsePoint);
    if (!link && platform::CopyFile(path, platform::winpath::Join(logs, file_name + u".log"), false).ok()) {
      info.extra_code = 1;
      info.extra_detail = fmt::format("db file copy success: {}.", name);
    } else {
      info.extra_detail = fmt::format("db file copy failed: {}.", name);
    }
  } else {
    info.extra_detail = fmt::format("db file not exist: {}.", name);
  }
  ReportOperateDatabase(operation, info);
  TLOG("DB error: db_name:{}, operation:{}, err_msg:{}, sql:{}.", name, static_cast<int32_t>(operation), message, sql);
}

void ReportOperateDatabase(DbOperation operation, const OperateDatabaseInfo& info) {
  base::Report("operate_database", {{"scene", std::to_string(operation)},
                                    {"sql_str", info.sql_str},
                                    {"result", "0"},
                                    {"code", std::to_string(info.code)},
                                    {"extra_code", std::to_string(info.extra_code)},
                                    {"detail", info.detail},
                                    {"extra_detail", info.extra_detail}});
}

}  // namespace common
