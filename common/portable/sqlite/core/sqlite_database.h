// One SQLite database file of the product: opened (with its folder and file made when missing), set
// to write-ahead logging with full synchronisation and a 5 s busy wait, its owner's table created.
// A failure never leaves as an exception: it becomes a null connection, a log line and, once per
// failure site and run, the "operate_database" event with a copy of the file in the logs folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include "platform/core/wide_text.h"

namespace common {

enum DbOperation : int32_t {
  kDbOperationSchema = 1,   // the pragmas and the table's CREATE statement
  kDbOperationReplace = 2,  // writing a row
  kDbOperationDelete = 4,
  kDbOperationOpen = 6,
  kDbOperationSelect = 7,  // reading a row
};

struct OperateDatabaseInfo {
  std::string sql_str;
  int32_t code = -1;
  int32_t extra_code = 0;  // 1 when the file was copied to the logs folder
  std::string detail;
  std::string extra_detail;  // what became of the copy
};

class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Called once, right after construction; afterwards a non-null database() means success.
  void Initialize(platform::WStringView path, const std::string& schema);

  // Null before Initialize, after a failed open and after a failed schema step.
  const std::shared_ptr<SQLite::Database>& database() const { return database_; }
  // Row operations hold it shared for their whole run; nothing takes it exclusively.
  std::shared_mutex& lock() const { return lock_; }
  // Empty until Initialize has opened the file.
  const platform::WString& path() const { return path_; }

 private:
  // The pragmas and the schema statement on the open connection.
  bool InitSchema(const std::string& schema);

  std::shared_ptr<SQLite::Database> database_;
  mutable std::shared_mutex lock_;
  platform::WString path_;
};

// The once flag of one failure site: the first failure reported there in a run copies, reports
// and logs; later ones, for whatever database, do nothing. A second thread arriving while the first
// report runs waits for it. A report that ends in an exception does not count.
class DbReportSite {
 public:
  DbReportSite();
  DbReportSite(const DbReportSite&) = delete;
  DbReportSite& operator=(const DbReportSite&) = delete;

  void Report(DbOperation operation, platform::WStringView path, std::string_view message, std::string_view sql);

 private:
  friend void ResetDbReportSitesForTesting();
  std::mutex mutex_;
  bool reported_ = false;
};

// The three failure sites of one operation: an SQLite error, another standard exception, anything
// else, each with its own once flag.
struct DbFailureSites {
  DbReportSite sqlite_error;
  DbReportSite standard_error;
  DbReportSite unknown_error;
};

// Runs `body`; whatever it throws is reported at its site of `sites` with `sql` (read when the
// failure happens) and gives false. `unknown_message` stands for a thrown non-exception.
template <typename Body>
bool RunReported(DbFailureSites& sites, DbOperation operation, platform::WStringView path, const std::string& sql,
                 std::string_view unknown_message, Body&& body) {
  try {
    body();
    return true;
  } catch (const SQLite::Exception& e) {
    sites.sqlite_error.Report(operation, path, e.what(), sql);
  } catch (const std::exception& e) {
    sites.standard_error.Report(operation, path, e.what(), sql);
  } catch (...) {
    sites.unknown_error.Report(operation, path, unknown_message, sql);
  }
  return false;
}

// Copies the database file into the logs folder, sends "operate_database" and writes the log line.
void ReportOnceImpl(DbOperation operation, platform::WStringView path, std::string_view message, std::string_view sql);
void ReportOperateDatabase(DbOperation operation, const OperateDatabaseInfo& info);

// Makes every site report again, as in a new run.
void ResetDbReportSitesForTesting();

}  // namespace common
