#include "src/store/install_state_store.h"

#include <nlohmann/json.hpp>

#include "common/data/json_text.h"
#include "common/product_places.h"
#include "platform/core/win_path.h"

using platform::WString;

const char kInstallStatesSchema[] =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) "
    "unique,install_state TEXT)";

WString GetInstallStatesDbPath() { return platform::winpath::Join(GetDbFolder(), u"install_states.db"); }

bool ReplaceInstallState(SqliteDatabase& database, const InstallerAppInstallState& state) {
  static const std::string kReplace = "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)";
  std::shared_lock<std::shared_mutex> guard(database.lock());
  if (!database.database()) {
    static DbReportSite site;
    site.Report(kDbOperationReplace, GetInstallStatesDbPath(), "db is null.", kReplace);
    return false;
  }
  std::string reported_sql;  // the statement with its values, once they are bound
  static DbFailureSites sites;
  return RunReported(sites, kDbOperationReplace, GetInstallStatesDbPath(), reported_sql, "unknown error.", [&] {
    SQLite::Statement statement(*database.database(), kReplace);
    statement.bind(1, state.pkgname);
    statement.bind(2, data::ToCompactText(nlohmann::json(state)));
    reported_sql = statement.getExpandedSQL();
    statement.exec();
  });
}
