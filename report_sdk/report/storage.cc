#include "report_sdk/report/storage.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/clock.h"
#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/json_parse.h"
#include "platform/core/win_error.h"
#include "platform/files/file_ops.h"
#include "platform/files/known_folders.h"
#include "report_sdk/report/utils/log/log.h"

using platform::WString;

namespace report_sdk {

namespace {

// How long a statement waits for another process of the key to finish writing, rather than
// failing and losing the event.
constexpr int kBusyTimeoutMs = 5000;
// The transport's immediate attempts; the back-off grows from there.
constexpr int kImmediateAttempts = 3;
// Rows with fewer attempts load without waiting for a back-off.
constexpr int kAttemptsBeforeBackoff = 10;
constexpr int kLoadLimit = 10;

// The running column.
constexpr int kRowFree = 0;
constexpr int kRowHeld = 1;
constexpr int kRowSetAside = 2;  // its content cannot be read back: kept, never loaded

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS signet_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority "
    "INTEGER,report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running "
    "INTEGER)";

// Seconds since 1970, as the 32-bit count the failure times hold.
uint32_t NowSeconds() {
  return static_cast<uint32_t>(
      std::chrono::floor<std::chrono::seconds>(base::CurrentClock().WallNow().time_since_epoch()).count());
}

// A row passes when more than (attempts - 2)² seconds have gone by since its last failure.
std::string BackoffCondition(uint32_t now) {
  return fmt::format(" ( {} - last_upload_failed_time )  >  POWER(  ( report_count - {} + 1 ) ,  2  ) ", now,
                     kImmediateAttempts);
}

std::string LoadQuery(uint32_t now) {
  return fmt::format(
      "SELECT * FROM signet_events WHERE running = {} AND  ( report_count < {} OR {} )  ORDER BY priority DESC  , "
      "id ASC  , report_count DESC  LIMIT {}",
      kRowFree, kAttemptsBeforeBackoff, BackoffCondition(now), kLoadLimit);
}

void SqlPower(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_double(context, std::pow(sqlite3_value_double(args[0]), sqlite3_value_double(args[1])));
}

// The parameters as one compact JSON object; a key or value that is not UTF-8 fails.
std::optional<std::string> ContentJson(const SignetParams& params, std::string* error) {
  try {
    return nlohmann::json(params).dump();
  } catch (const nlohmann::json::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

// Only an object of texts is what ContentJson wrote.
std::optional<SignetParams> ParamsFromContent(const std::string& content) {
  const nlohmann::json parsed = platform::ParseJsonText(content).value;
  if (!parsed.is_object()) return std::nullopt;
  SignetParams params;
  for (auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return std::nullopt;
    params.emplace(key, value.get<std::string>());
  }
  return params;
}

// The transaction of one load: its own, taking the write lock at once, or a savepoint within the
// pass's. Rolled back unless committed.
class LoadScope {
 public:
  explicit LoadScope(SQLite::Database& db) : db_(db), nested_(sqlite3_get_autocommit(db.getHandle()) == 0) {
    db_.exec(nested_ ? "SAVEPOINT load" : "BEGIN IMMEDIATE");
  }
  ~LoadScope() {
    if (done_) return;
    try {
      db_.exec(nested_ ? "ROLLBACK TO load; RELEASE load" : "ROLLBACK");
    } catch (const std::exception&) {
      // The connection rolls back whatever is left when the pass ends.
    }
  }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

  void Commit() {
    db_.exec(nested_ ? "RELEASE load" : "COMMIT");
    done_ = true;
  }

 private:
  SQLite::Database& db_;
  const bool nested_;
  bool done_ = false;
};

// CreateDirectory that counts an existing folder as made.
bool MakeFolder(const WString& path) {
  const uint32_t error = platform::CreateDirectory(path);
  return error == platform::kErrorSuccess || error == platform::kErrorAlreadyExists;
}

}  // namespace

RequestStorage::RequestStorage() = default;
RequestStorage::~RequestStorage() = default;

WString RequestStorage::DatabaseFolder(const std::string& configured_folder) {
  if (!configured_folder.empty()) return platform::Utf8ToUtf16(configured_folder);
  std::optional<WString> app_data = platform::GetFolderPath(platform::kCsidlAppData | platform::kCsidlFlagCreate);
  if (app_data) {
    WString folder = *app_data + u"\\Quillon";
    if (MakeFolder(folder) && MakeFolder(folder += u"\\signet")) return folder;
  }
  // The working folder, as a relative file name would have it; none when that lies outside the
  // machine: the database never lands outside it.
  return platform::FullPathName(u".").value_or(WString());
}

WString RequestStorage::DatabasePath(const std::string& configured_folder, const std::string& app_key) {
  WString path = DatabaseFolder(configured_folder);
  if (path.empty()) return {};
  if (path.back() != u'\\') path += u'\\';
  return path + u"sc_" + platform::Utf8ToUtf16(app_key) + u"_0e.db";
}

bool RequestStorage::Init(const std::string& configured_folder, const SignetConfig& config) {
  const WString path = DatabasePath(configured_folder, config.app_key);
  try {
    if (path.empty()) throw std::runtime_error("no folder for the database");
    std::optional<std::filesystem::path> host = platform::ToHostPath(path);
    if (!host) throw std::runtime_error("the path's drive is unknown");
    // Opened by the name of the folder as it was found within the machine, following no link.
    platform::Result<std::filesystem::path> file =
        platform::ResolvedFilePath(*host, platform::FolderMaking::kExisting);
    if (!file.ok()) throw std::runtime_error("the database's folder cannot be used");
    db_ = std::make_shared<SQLite::Database>(
        file->string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, kBusyTimeoutMs);
  } catch (const std::exception& e) {
    // The folder only: the file's name carries the application key, which is never logged.
    SIGNET_LOG(Signet::kLogError) << "db init error:" << e.what()
                                  << ", path: " << platform::Utf16ToUtf8(DatabaseFolder(configured_folder));
    return false;
  }
  return CreateTableIfNotExist() && UpdateRequestState(config.app_key);
}

bool RequestStorage::CreateTableIfNotExist() {
  try {
    db_->createFunction("POWER", 2, false, nullptr, &SqlPower);
    // Write-ahead logging before the table: a new file's table then goes straight into the log
    // instead of through a rollback journal first.
    db_->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    db_->exec(kCreateTable);
    db_->exec("SELECT POWER(2, 2)");
    return true;
  } catch (const std::exception& e) {
    SIGNET_LOG(Signet::kLogError) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::UpdateRequestState(const std::string& app_key) {
  platform::Result<platform::NamedMutex> mark =
      platform::NamedMutex::Create(u"TSignetClient_" + platform::Utf8ToUtf16(app_key));
  first_process_mark_ = mark.ok() ? std::move(*mark) : platform::NamedMutex();
  if (mark.error() == platform::kErrorAlreadyExists) return true;
  try {
    db_->exec(fmt::format("UPDATE signet_events SET running = {} WHERE running = {}", kRowFree, kRowHeld));
    SIGNET_LOG(Signet::kLogError) << "update db state........";
    return true;
  } catch (const std::exception& e) {
    SIGNET_LOG(Signet::kLogError) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::BeginPass(bool synced) {
  try {
    // Set before the transaction (SQLite refuses it inside one), and by every pass, so that rows
    // recorded after a failed begin are synced too.
    if (synced != synced_) {
      db_->exec(synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
      synced_ = synced;
    }
    db_->exec("BEGIN IMMEDIATE");
    return true;
  } catch (const std::exception& e) {
    SIGNET_LOG(Signet::kLogError) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::CommitPass() {
  try {
    db_->exec("COMMIT");
    return true;
  } catch (const std::exception& e) {
    SIGNET_LOG(Signet::kLogError) << "db query error:" << e.what();
  }
  // A failed commit may leave the transaction open (a busy one does): end it, so that the next
  // pass starts clean.
  if (sqlite3_get_autocommit(db_->getHandle()) == 0) {
    try {
      db_->exec("ROLLBACK");
    } catch (const std::exception& e) {
      SIGNET_LOG(Signet::kLogError) << "db query error:" << e.what();
    }
  }
  return false;
}

bool RequestStorage::RecordRequest(const SignetRequest& request, int running, int64_t* id) {
  std::string error;
  std::optional<std::string> content = ContentJson(request.params, &error);
  if (!content) {
    SIGNET_LOG(Signet::kLogError) << "json error:" << error;
    return false;
  }
  try {
    SQLite::Statement insert(*db_,
                             "INSERT INTO signet_events (event_code, priority, report_count, event_time, "
                             "event_content, last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, request.event_code);
    insert.bind(2, static_cast<int32_t>(request.priority));
    insert.bind(3, request.report_count);
    insert.bind(4, request.event_time);
    insert.bind(5, content->data(), static_cast<int>(content->size()));
    insert.bind(6, 0);
    insert.bind(7, running);
    insert.exec();
    *id = db_->getLastInsertRowid();
    return true;
  } catch (const std::exception& e) {
    SIGNET_LOG(Signet::kLogError) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::DeleteRequest(int64_t id) {
  try {
    return db_->exec("DELETE FROM signet_events WHERE id=" + std::to_string(id)) == 1;
  } catch (const std::exception& e) {
    SIGNET_LOG(Signet::kLogError) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::UpdateRequest(const SignetRequest& request) {
  std::string error = StoreAttempt(request, false);
  if (!error.empty()) SIGNET_LOG(Signet::kLogError) << error;
  return error.empty();
}

bool RequestStorage::UpdateFailedRequest(const SignetRequest& request) {
  std::string error = StoreAttempt(request, true);
  if (!error.empty()) SIGNET_LOG(Signet::kLogError) << error;
  return error.empty();
}

bool RequestStorage::FreeRequest(int64_t id) {
  try {
    db_->exec(fmt::format("UPDATE signet_events SET running = {} WHERE running = {} AND id={}", kRowFree, kRowHeld, id));
    return true;
  } catch (const std::exception& e) {
    SIGNET_LOG(Signet::kLogError) << "db query error:" << e.what();
    return false;
  }
}

std::string RequestStorage::StoreAttempt(const SignetRequest& request, bool free_row) {
  std::string error;
  std::optional<std::string> content = ContentJson(request.params, &error);
  if (!content) return "json error:" + error;
  try {
    std::string sql = "UPDATE signet_events SET event_content = ?, report_count = ?, last_upload_failed_time = ?";
    sql += free_row ? ", running = ? WHERE id=" : " WHERE id=";
    SQLite::Statement update(*db_, sql + std::to_string(request.id));
    update.bind(1, content->data(), static_cast<int>(content->size()));
    update.bind(2, request.report_count);
    update.bind(3, NowSeconds());
    if (free_row) update.bind(4, kRowFree);
    update.exec();
    return {};
  } catch (const std::exception& e) {
    return std::string("db query error:") + e.what();
  }
}

bool RequestStorage::LoadPendingRequests(std::vector<std::shared_ptr<SignetRequest>>* requests) {
  std::vector<std::shared_ptr<SignetRequest>> loaded;
  try {
    // Taking the write lock first: a second process loading at the same time waits and then sees
    // these rows held, instead of taking them too. Inside a pass, which holds it already, a
    // savepoint keeps the load whole.
    LoadScope scope(*db_);
    SQLite::Statement query(*db_, LoadQuery(NowSeconds()));
    SQLite::Statement hold(*db_, fmt::format("UPDATE signet_events SET running={} WHERE id=?", kRowHeld));
    SQLite::Statement set_aside(*db_, fmt::format("UPDATE signet_events SET running={} WHERE id=?", kRowSetAside));
    while (query.executeStep()) {
      const int64_t id = query.getColumn(0).getInt64();
      std::optional<SignetParams> params = ParamsFromContent(query.getColumn(5).getString());
      SQLite::Statement& mark = params ? hold : set_aside;
      if (params) {
        std::shared_ptr<SignetRequest> request = MakeSignetRequest(query.getColumn(1).getString(), std::move(*params));
        request->id = id;
        request->priority = static_cast<Signet::RequestPriority>(query.getColumn(2).getInt());
        request->report_count = static_cast<uint32_t>(query.getColumn(3).getInt64());
        request->event_time = query.getColumn(4).getInt64();
        loaded.push_back(std::move(request));
      } else {
        SIGNET_LOG(Signet::kLogError) << "LoadPendingRequests json parse error";
      }
      mark.bind(1, id);
      mark.exec();
      mark.reset();
    }
    scope.Commit();
  } catch (const std::exception& e) {
    // Rolled back: the rows taken so far are free again, so they are not queued either.
    SIGNET_LOG(Signet::kLogError) << "LoadPendingRequests db error:" << e.what();
    return false;
  }
  requests->insert(requests->end(), loaded.begin(), loaded.end());
  return true;
}

}  // namespace report_sdk
