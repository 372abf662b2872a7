/*
 * Tests the install-state store. It checks that install_states.db sits in the db folder, and that
 * ReplaceInstallState keeps one row per package holding its state as compact JSON. It also covers
 * how failures are reported. Save works as the engine does, opening a fresh SqliteDatabase and
 * creating the table on every call, so each call meets connection failures itself.
 */
#include "src/store/install_state_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/data/json_text.h"
#include "tests/common/store_test_env.h"

using platform::WString;

namespace store {

namespace {

using namespace common::store_test;

// The unique package_name lets REPLACE drop an existing row for the same package before inserting
// the new one.
const std::string kTable =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) "
    "unique,install_state TEXT)";

// Fixed values for the fields beyond package and status keep the stored JSON text predictable.
common::InstallerAppInstallState State(const std::string& package, const std::string& status) {
  common::InstallerAppInstallState state;
  state.pkgname = package;
  state.status = status;
  state.engine_progress = true;
  state.listening_source = std::vector<std::string>{"sdk"};
  return state;
}

std::map<std::string, std::string> StoredRows() {
  SQLite::Database db(Host(GetInstallStatesDbPath()).string(), SQLite::OPEN_READONLY);
  SQLite::Statement select(db, "SELECT package_name, install_state FROM install_states");
  std::map<std::string, std::string> rows;
  while (select.executeStep()) rows[select.getColumn(0).getString()] = select.getColumn(1).getString();
  return rows;
}

// Saves as the install engine does: a database opened for each state.
bool Save(const common::InstallerAppInstallState& state) {
  common::SqliteDatabase db;
  db.Initialize(GetInstallStatesDbPath(), kTable);
  return ReplaceInstallState(db, state);
}

using InstallStateStoreTest = StoreTest;

TEST_F(InstallStateStoreTest, ThePathIsInTheDbFolderWhichIsMadeWhenMissing) {
  // The folder is removed first; asking for the path makes it again.
  fs::remove_all(Host(common::GetDbFolder()));
  const WString path = GetInstallStatesDbPath();
  EXPECT_EQ(path, platform::winpath::Join(common::GetDbFolder(), u"install_states.db"));
  EXPECT_TRUE(fs::is_directory(Host(platform::winpath::Parent(path))));
}

// com.a's second state replaces its first, leaving two rows.
TEST_F(InstallStateStoreTest, EachPackageKeepsOnlyItsLastState) {
  const auto first = State("com.a", "paused");
  const auto second = State("com.a", "Installed");
  const auto other = State("com.b", "paused");
  ASSERT_TRUE(Save(first));
  ASSERT_TRUE(Save(second));
  ASSERT_TRUE(Save(other));
  const std::map<std::string, std::string> expected = {
      {"com.a", data::ToCompactText(nlohmann::json(second))},
      {"com.b", data::ToCompactText(nlohmann::json(other))},
  };
  EXPECT_EQ(StoredRows(), expected);
  // Pins the exact text: keys in alphabetical order, with empty strings, false and 0 for fields
  // the state leaves unset.
  EXPECT_EQ(StoredRows().at("com.b"),
            R"({"actualPkgname":"","completedLength":"","downloadSpeed":"","engineProgress":true,"gameType":0,)"
            R"("installing_market":false,"listening_source":["sdk"],"percent":"","pkgname":"com.b",)"
            R"("status":"paused","totalLength":""})");
  EXPECT_TRUE(DbEvents().empty());
}

// Reports come from the open (scene 6) and the first replace (scene 2); the second Save repeats
// both sites and adds no event.
TEST_F(InstallStateStoreTest, WithoutConnectionItFailsAndReportsOncePerRun) {
  BlockDbFolder();
  EXPECT_FALSE(Save(State("com.a", "paused")));
  EXPECT_FALSE(Save(State("com.a", "Installed")));
  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("scene"), "6");
  EXPECT_EQ(events[1].at("scene"), "2");
  EXPECT_EQ(events[1].at("detail"), "db is null.");
  EXPECT_EQ(events[1].at("sql_str"), "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
  EXPECT_EQ(events[1].at("extra_detail"), "db file not exist: install_states.db.");
}

TEST_F(InstallStateStoreTest, AFailedWriteReportsTheStatementWithItsValues) {
  common::SqliteDatabase db;
  db.Initialize(GetInstallStatesDbPath(), kTable);
  // The trigger aborts every insert, so REPLACE fails after its values are bound.
  db.database()->exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON install_states BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto state = State("com.o'brien", "paused");
  EXPECT_FALSE(ReplaceInstallState(db, state));
  // A second failure at the same site is silent, leaving one event.
  EXPECT_FALSE(ReplaceInstallState(db, State("com.c", "paused")));

  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("scene"), "2");
  EXPECT_EQ(events[0].at("detail"), "refused");
  // The values were bound: the quote inside them is doubled in the expanded text, not taken as SQL.
  std::string json_text = data::ToCompactText(nlohmann::json(state));
  // Doubles the quote, as SQL quotes it inside a literal, e.g. o'b becomes o''b.
  json_text.replace(json_text.find("o'b"), 3, "o''b");
  EXPECT_EQ(events[0].at("sql_str"),
            "REPLACE INTO install_states (package_name,install_state) VALUES ('com.o''brien','" + json_text + "')");
  EXPECT_EQ(events[0].at("extra_code"), "1");
  EXPECT_EQ(events[0].at("extra_detail"), "db file copy success: install_states.db.");
}

// With the table missing, the statement fails to prepare before any value is bound, so no expanded
// statement is reported.
TEST_F(InstallStateStoreTest, AFailureBeforeBindingReportsNoStatement) {
  common::SqliteDatabase db;
  db.Initialize(GetInstallStatesDbPath(), "CREATE TABLE IF NOT EXISTS other(x)");
  ASSERT_NE(db.database(), nullptr);
  EXPECT_FALSE(ReplaceInstallState(db, State("com.a", "paused")));
  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("detail"), "no such table: install_states");
  EXPECT_EQ(events[0].at("sql_str"), "");
}

}  // namespace

}  // namespace store
