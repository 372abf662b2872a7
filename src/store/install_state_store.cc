/*
 * Writes one app package's install state as a row of the install_states table, with the whole
 * state serialized to compact JSON text under its package name. The caller supplies an open
 * database. The function takes its shared lock and reports a missing connection or a thrown
 * failure against the path of install_states.db.
 */
#include "src/store/install_state_store.h"

#include <nlohmann/json.hpp>

#include "common/data/json_text.h"
#include "common/product_places.h"
#include "platform/core/win_path.h"

using platform::WString;

namespace store {

const char kInstallStatesSchema[] =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) "
    "unique,install_state TEXT)";

WString GetInstallStatesDbPath() { return platform::winpath::Join(common::GetDbFolder(), u"install_states.db"); }

bool ReplaceInstallState(common::SqliteDatabase& database, const common::InstallerAppInstallState& state) {
  // Static, so it is built once. REPLACE over the unique package_name drops the package's earlier
  // row.
  static const std::string kReplace = "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)";
  std::shared_lock<std::shared_mutex> guard(database.lock());
  if (!database.database()) {
    static common::DbReportSite site;
    site.Report(common::kDbOperationReplace, GetInstallStatesDbPath(), "db is null.", kReplace);
    return false;
  }
  std::string reported_sql;  // the statement with its values, once they are bound
  static common::DbFailureSites sites;
  return common::RunReported(sites, common::kDbOperationReplace, GetInstallStatesDbPath(), reported_sql,
                             "unknown error.", [&] {
                               SQLite::Statement statement(*database.database(), kReplace);
                               statement.bind(1, state.pkgname);
                               statement.bind(2, data::ToCompactText(nlohmann::json(state)));
                               // Taken after both binds, so the reported text carries the package
                               // name and the state exactly as they were sent.
                               reported_sql = statement.getExpandedSQL();
                               statement.exec();
                             });
}

}  // namespace store
