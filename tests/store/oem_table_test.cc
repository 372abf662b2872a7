/*
 * Tests OemTable, which caches one ClientUpdateInfo per channel number in the configs table of
 * OTable.db. Each is stored as plain JSON under oem::ClientUpdateInfoKey of the number. The
 * helpers read and edit rows directly to show the stored text and plant broken text. Broken text
 * reads as no cache, and ParseClientUpdateInfo needs version and components. With a blocked folder
 * each failure site reports once.
 */
#include "src/store/oem_table.h"

#include <gtest/gtest.h>

#include "platform/core/process_env.h"
#include "tests/common/store_test_env.h"

namespace store {

namespace {

using namespace common::store_test;
using data::ClientUpdateInfo;
using oem::OemTable;

// Two components, one with a non-ASCII name, so the stored UTF-8 text is checked too.
const ClientUpdateInfo kAnswer{"3.0.91.0",
                               "exp-7",
                               {{1048576, 1, "Application", "https://h/a.7z", "AB12", "3.0.91.0"},
                                {99, 3, "镜像", "https://h/i.7z", "CD34", "12.1"}}};

// Gives "<no row>" when absent, and checks the row is stored unencrypted with empty json_data.
std::string StoredValue(const std::string& key) {
  SQLite::Database db(Host(DbFile(u"OTable.db")).string(), SQLite::OPEN_READONLY);
  SQLite::Statement select(db, "SELECT value, encrypt, json_data FROM configs WHERE key=?");
  select.bind(1, key);
  if (!select.executeStep()) return "<no row>";
  EXPECT_EQ(select.getColumn(1).getInt(), 0);
  EXPECT_EQ(select.getColumn(2).getString(), "");
  return select.getColumn(0).getString();
}

void EditStoredValue(const std::string& key, const std::string& value) {
  SQLite::Database db(Host(DbFile(u"OTable.db")).string(), SQLite::OPEN_READWRITE);
  SQLite::Statement update(db, "UPDATE configs SET value=? WHERE key=?");
  update.bind(1, value);
  update.bind(2, key);
  // Exactly one row must change, so the edit really reaches the cached key.
  ASSERT_EQ(update.exec(), 1);
}

using OemTableTest = StoreTest;

TEST_F(OemTableTest, CachesTheAnswerPerChannelInOTableDb) {
  OemTable table;
  ASSERT_NE(table.database(), nullptr);
  // The file lives in the current user's roaming AppData under the product's db folder.
  EXPECT_EQ(table.path(), u"C:\\Users\\" + platform::UserName() + u"\\AppData\\Roaming\\Quillon\\Tessaro\\db\\OTable.db");
  EXPECT_FALSE(table.GetClientUpdateInfo(2102000004).has_value());

  // No exp_id and one component; the stored JSON omits exp_id when it is absent.
  ClientUpdateInfo other = kAnswer;
  other.version = "9";
  other.exp_id.reset();
  other.components.resize(1);
  table.SetClientUpdateInfo(2102000004, kAnswer);
  // UINT64_MAX appears in the key as its decimal spelling, 18446744073709551615.
  table.SetClientUpdateInfo(UINT64_MAX, other);

  EXPECT_EQ(table.GetClientUpdateInfo(2102000004), kAnswer);
  EXPECT_EQ(table.GetClientUpdateInfo(UINT64_MAX), other);
  EXPECT_FALSE(table.GetClientUpdateInfo(5).has_value());
  EXPECT_EQ(StoredValue("oem.channel.client_update_info.2102000004"),
            R"({"components":[{"md5":"AB12","name":"Application","size":1048576,"type":1,"url":"https://h/a.7z",)"
            R"("version":"3.0.91.0"},{"md5":"CD34","name":"镜像","size":99,"type":3,"url":"https://h/i.7z",)"
            R"("version":"12.1"}],"exp_id":"exp-7","version":"3.0.91.0"})");
  EXPECT_EQ(StoredValue("oem.channel.client_update_info.18446744073709551615"),
            R"({"components":[{"md5":"AB12","name":"Application","size":1048576,"type":1,"url":"https://h/a.7z",)"
            R"("version":"3.0.91.0"}],"version":"9"})");

  // A newer answer replaces the channel's row; deleting it drops the cache of that channel only.
  table.SetClientUpdateInfo(2102000004, other);
  EXPECT_EQ(table.GetClientUpdateInfo(2102000004), other);
  table.Delete(oem::ClientUpdateInfoKey(2102000004));
  EXPECT_FALSE(table.GetClientUpdateInfo(2102000004).has_value());
  EXPECT_EQ(table.GetClientUpdateInfo(UINT64_MAX), other);

  // A second table object (a later install task) sees the same cache.
  OemTable later;
  EXPECT_EQ(later.GetClientUpdateInfo(UINT64_MAX), other);
  EXPECT_TRUE(DbEvents().empty());
}

TEST_F(OemTableTest, ACachedTextThatDoesNotReadIsNoCacheAndNoReport) {
  OemTable table;
  table.SetClientUpdateInfo(7, kAnswer);
  const std::string key = oem::ClientUpdateInfoKey(7);
  // Not JSON, empty, no version, a component without version, a numeric version, an array: each
  // reads as no cache, with no event.
  for (const char* broken : {"{not json", "", R"({"components":[]})",
                             R"({"version":"1","components":[{"size":1,"type":1,"name":"n","url":"u","md5":"m"}]})",
                             R"({"version":1,"components":[]})", "[]"}) {
    EditStoredValue(key, broken);
    EXPECT_FALSE(table.GetClientUpdateInfo(7).has_value()) << broken;
  }
  EXPECT_TRUE(DbEvents().empty());
}

TEST_F(OemTableTest, ParseClientUpdateInfoNeedsVersionAndComponents) {
  EXPECT_EQ(ParseClientUpdateInfo(R"({"version":"2","components":[]})"), (ClientUpdateInfo{"2", std::nullopt, {}}));
  EXPECT_FALSE(ParseClientUpdateInfo(R"({"version":"2"})").has_value());
  EXPECT_FALSE(ParseClientUpdateInfo("null").has_value());
  // A size of -1e30 fails the parse.
  EXPECT_FALSE(ParseClientUpdateInfo(R"({"version":"2","components":[{"size":-1e30,"type":1,"name":"n","url":"u",)"
                                     R"("md5":"m","version":"v"}]})")
                   .has_value());
}

// A file where the db folder belongs: every store fails, and each failure site reports once per
// run, naming the file that failed.
TEST_F(OemTableTest, ABlockedDbFolderGivesOneEventPerSite) {
  // Only the first table's open reports (scene 6). The second table and the Configs.db table hit
  // sites already reported, so all four events name OTable.db.
  BlockDbFolder();
  OemTable first;
  OemTable second;
  config_table::ConfigTable configs(DbFile(u"Configs.db"));
  EXPECT_EQ(first.database(), nullptr);
  for (OemTable* table : {&first, &second}) {
    EXPECT_FALSE(table->GetClientUpdateInfo(1).has_value());
    table->SetClientUpdateInfo(1, kAnswer);
    table->Delete(oem::ClientUpdateInfoKey(1));
  }
  EXPECT_FALSE(configs.Get("velmora.x.fetcher.cache.app_detail").has_value());

  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].at("scene"), "6");
  EXPECT_EQ(events[0].at("sql_str"), "");
  EXPECT_EQ(events[0].at("detail"), "unable to open database file");
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].at("extra_detail"), "db file not exist: OTable.db.") << i;
    EXPECT_EQ(events[i].at("extra_code"), "0");
  }
  EXPECT_EQ(events[1].at("scene"), "7");
  EXPECT_EQ(events[1].at("detail"), "db is null.");
  EXPECT_EQ(events[2].at("scene"), "2");
  EXPECT_EQ(events[3].at("scene"), "4");
}

}  // namespace

}  // namespace store
