// The last install state of each app package, in "install_states.db" of the db folder.
#pragma once

#include "common/data/installer_app_install_state.h"
#include "common/portable/sqlite/core/sqlite_database.h"

namespace store {

// The db folder is created when missing.
platform::WString GetInstallStatesDbPath();

// The statement that makes the table when it is missing.
extern const char kInstallStatesSchema[];

// Writes the state under its package name, replacing the package's earlier row. The database is one
// opened on the install_states table (unique text column package_name, text column install_state).
// False after a failure, which is reported once per site and run.
bool ReplaceInstallState(common::SqliteDatabase& database, const common::InstallerAppInstallState& state);

}  // namespace store
