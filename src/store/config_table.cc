/*
 * Stores rows of the configs table through SQLiteCpp statements. Each operation holds the
 * database's shared lock and checks that the connection opened. It runs its statement inside
 * RunReported, so a thrown failure is reported at that operation's site. Set enciphers json_data
 * under the machine GUID when encrypt is set, and ReadRow reverses that when reading.
 */
#include "src/store/config_table.h"

#include <mutex>

#include "probe/machine_guid.h"
#include "base/xxtea.h"

using platform::WStringView;

namespace config_table {
namespace {

// The unique key column lets REPLACE in Set overwrite the row with the same key instead of adding
// a second one.
const std::string kSchema =
    "CREATE TABLE IF NOT EXISTS configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) unique,value "
    "TEXT,encrypt int,json_data TEXT)";
const std::string kReplace = "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)";
// Selects every column, so ReadRow reads by position: 0 is the id, then 1 key, 2 value, 3 encrypt
// and 4 json_data.
const std::string kSelect = "SELECT * FROM configs where key=?";
const std::string kDelete = "DELETE FROM configs where key=?";
constexpr std::string_view kDbIsNull = "db is null.";
constexpr std::string_view kUnknownError = "unknown error.";

}  // namespace

ConfigTable::ConfigTable(WStringView path) : file_(path) { Initialize(path, kSchema); }

bool ConfigTable::Set(const ConfigItem& item) {
  std::shared_lock<std::shared_mutex> guard(lock());
  if (!database()) {
    // Static, so the site outlives the call and every call of Set that finds no connection shares
    // it.
    static common::DbReportSite site;
    site.Report(common::kDbOperationReplace, file_, kDbIsNull, kReplace);
    return false;
  }
  static common::DbFailureSites sites;
  // The statement is built inside the lambda, so a failing prepare, which SQLiteCpp throws like a
  // failing exec, also ends in RunReported's reporting.
  return common::RunReported(sites, common::kDbOperationReplace, file_, kReplace, kUnknownError, [&] {
    SQLite::Statement statement(*database(), kReplace);
    statement.bind(1, item.key);
    statement.bind(2, item.value);
    statement.bind(3, item.encrypt ? 1 : 0);
    statement.bind(
        4, item.encrypt ? base::XxteaEncryptBase64(base::vezk_guid::GetMachineGuid(), item.json_data) : item.json_data);
    statement.exec();
  });
}

std::optional<ConfigItem> ConfigTable::Get(std::string_view key) {
  std::shared_lock<std::shared_mutex> guard(lock());
  if (key.empty()) return std::nullopt;
  if (!database()) {
    static common::DbReportSite site;
    site.Report(common::kDbOperationSelect, file_, kDbIsNull, kSelect);
    return std::nullopt;
  }
  std::optional<ConfigItem> item;
  static common::DbFailureSites sites;
  common::RunReported(sites, common::kDbOperationSelect, file_, kSelect, kUnknownError, [&] {
    SQLite::Statement statement(*database(), kSelect);
    statement.bind(1, std::string(key));
    // The key is unique, so at most one row matches; when no row matches, item stays empty.
    if (statement.executeStep()) item = ReadRow(statement);
  });
  return item;
}

void ConfigTable::Delete(std::string_view key) {
  std::shared_lock<std::shared_mutex> guard(lock());
  if (key.empty()) return;
  if (!database()) {
    static common::DbReportSite site;
    site.Report(common::kDbOperationDelete, file_, kDbIsNull, kDelete);
    return;
  }
  static common::DbFailureSites sites;
  common::RunReported(sites, common::kDbOperationDelete, file_, kDelete, kUnknownError, [&] {
    SQLite::Statement statement(*database(), kDelete);
    statement.bind(1, std::string(key));
    statement.exec();
  });
}

ConfigItem ConfigTable::ReadRow(SQLite::Statement& statement) {
  ConfigItem item;
  item.key = statement.getColumn(1).getString();
  item.value = statement.getColumn(2).getString();
  // Any nonzero stored flag counts as enciphered.
  item.encrypt = statement.getColumn(3).getInt() != 0;
  item.json_data = statement.getColumn(4).getString();
  if (item.encrypt) item.json_data = base::XxteaDecryptBase64(base::vezk_guid::GetMachineGuid(), item.json_data);
  return item;
}

}  // namespace config_table
