/*
 * Tests ConfigTable against a real SQLite file: row round trips, whole-row replacement by key,
 * encryption of json_data under the machine GUID, and failure events gathered through DbEvents.
 * ReadStored, WriteStored and RowCount open their own connections to inspect or plant rows past
 * the table's API. The StoreTest fixture supplies the db files, the folder blocking and the event
 * list.
 */
#include "src/store/config_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "probe/machine_guid.h"
#include "base/xxtea.h"
#include "tests/common/store_test_env.h"

using platform::WString;
using platform::WStringView;

namespace store {

namespace {

using namespace common::store_test;
using config_table::ConfigItem;
using config_table::ConfigTable;

// The row as the file holds it, read past the table.
struct StoredRow {
  std::string value;
  int encrypt = -1;
  std::string json_data;
};

// Gives nullopt when no row has the key; reads the stored columns as they are, cipher text
// included.
std::optional<StoredRow> ReadStored(WStringView file, const std::string& key) {
  SQLite::Database db(Host(file).string(), SQLite::OPEN_READONLY);
  SQLite::Statement select(db, "SELECT value, encrypt, json_data FROM configs WHERE key=?");
  select.bind(1, key);
  if (!select.executeStep()) return std::nullopt;
  return StoredRow{select.getColumn(0).getString(), select.getColumn(1).getInt(), select.getColumn(2).getString()};
}

// Writes raw columns, skipping the table's encryption, so tests can plant cipher text made with
// another key or text that is not base64.
void WriteStored(WStringView file, const std::string& key, const std::string& value, int encrypt,
                 const std::string& json_data) {
  SQLite::Database db(Host(file).string(), SQLite::OPEN_READWRITE);
  SQLite::Statement replace(db, "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)");
  replace.bind(1, key);
  replace.bind(2, value);
  replace.bind(3, encrypt);
  replace.bind(4, json_data);
  replace.exec();
}

int RowCount(WStringView file) {
  SQLite::Database db(Host(file).string(), SQLite::OPEN_READONLY);
  return db.execAndGet("SELECT count(*) FROM configs").getInt();
}

using ConfigTableTest = StoreTest;

TEST_F(ConfigTableTest, RowsRoundTripAndAreReplacedWholeByKey) {
  const WString file = DbFile(u"Configs.db");
  ConfigTable table(file);
  ASSERT_NE(table.database(), nullptr);

  // A 300-character key, and a 12-byte value with an embedded NUL whose length is given
  // explicitly, check that nothing is cut short.
  const std::string long_key(300, 'k');
  const std::string binary_value("with\0zero \xE5\xAE\x89", 12);
  const std::vector<ConfigItem> items = {
      {"velmora.com.a.fetcher.cache.app_detail", R"({"apps":[]})", false, ""},
      {"", "stored under the empty key", false, "x"},
      {long_key, "long keys are kept whole", false, ""},
      {"binary", binary_value, false, binary_value},
  };
  for (const auto& item : items) ASSERT_TRUE(table.Set(item)) << item.key;
  for (const auto& item : items) {
    // Set stores an empty key, but Get refuses it, so that row is checked through ReadStored
    // instead.
    if (item.key.empty()) continue;  // Get never looks the empty key up
    EXPECT_EQ(table.Get(item.key), item) << item.key;
  }
  EXPECT_EQ(ReadStored(file, "")->value, "stored under the empty key");
  EXPECT_EQ(ReadStored(file, long_key)->value, "long keys are kept whole");

  // Replacing by key swaps every column: the row keeps its key and the count stays 4.
  ASSERT_TRUE(table.Set({"binary", "second", false, "plain"}));
  EXPECT_EQ(table.Get("binary"), (ConfigItem{"binary", "second", false, "plain"}));
  EXPECT_EQ(RowCount(file), 4);

  EXPECT_FALSE(table.Get("missing").has_value());
  // Deleting a missing key or the empty key is a silent no-op, and no event is recorded.
  table.Delete("binary");
  table.Delete("missing");
  table.Delete("");
  EXPECT_FALSE(table.Get("binary").has_value());
  EXPECT_TRUE(ReadStored(file, "").has_value()) << "Delete of the empty key does nothing";
  EXPECT_EQ(RowCount(file), 3);
  EXPECT_TRUE(DbEvents().empty());
}

// Only json_data is enciphered: value stays plain, encrypt holds 1, and the stored base64 length
// is a multiple of 4. It decrypts under the machine GUID, and an empty json_data is stored empty.
TEST_F(ConfigTableTest, EncipheredRowsHoldCipherTextOfTheMachineKeyAndReadBackPlain) {
  const WString file = DbFile(u"Configs.db");
  ConfigTable table(file);
  const std::string secret = R"({"token":"t-1","name":"安装"})";
  ASSERT_TRUE(table.Set({"enc", "value stays plain", true, secret}));
  ASSERT_TRUE(table.Set({"enc_empty", "v", true, ""}));

  const auto stored = ReadStored(file, "enc");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->value, "value stays plain");
  EXPECT_EQ(stored->encrypt, 1);
  EXPECT_NE(stored->json_data, secret);
  EXPECT_EQ(stored->json_data.size() % 4, 0u);
  EXPECT_EQ(base::XxteaDecryptBase64(base::vezk_guid::GetMachineGuid(), stored->json_data), secret);
  EXPECT_EQ(table.Get("enc"), (ConfigItem{"enc", "value stays plain", true, secret}));

  EXPECT_EQ(ReadStored(file, "enc_empty")->json_data, "");
  EXPECT_EQ(table.Get("enc_empty"), (ConfigItem{"enc_empty", "v", true, ""}));
}

// Cipher text from another key or text that is not base64 both read back with empty json_data,
// keeping value and the encrypt flag, with no event.
TEST_F(ConfigTableTest, ARowEncipheredWithAnotherKeyReadsWithEmptyJsonData) {
  const WString file = DbFile(u"Configs.db");
  ConfigTable table(file);
  WriteStored(file, "foreign", "kept", 1, base::XxteaEncryptBase64("ffffffffffffffffffffffffffffffff", "elsewhere"));
  WriteStored(file, "damaged", "kept too", 1, "not base64 at all!");
  EXPECT_EQ(table.Get("foreign"), (ConfigItem{"foreign", "kept", true, ""}));
  EXPECT_EQ(table.Get("damaged"), (ConfigItem{"damaged", "kept too", true, ""}));
  EXPECT_TRUE(DbEvents().empty());
}

// Every failure site reports once: open (scene 6), Set (2), Get (7), Delete (4). So the second
// round and the Configs.db table add nothing, and all four events name OTable.db.
TEST_F(ConfigTableTest, ATableWithoutConnectionReportsEachOperationOnceNamingItsOwnFile) {
  BlockDbFolder();
  ConfigTable table(DbFile(u"OTable.db"));
  ASSERT_EQ(table.database(), nullptr);

  // The empty key is refused before the connection is looked at.
  EXPECT_FALSE(table.Get("").has_value());
  table.Delete("");
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(table.Set({"k", "v", false, ""}));
    EXPECT_FALSE(table.Get("k").has_value());
    table.Delete("k");
  }
  ConfigTable second(DbFile(u"Configs.db"));
  EXPECT_FALSE(second.Set({"k", "v", false, ""}));

  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> scenes = {
      {"6", ""},
      {"2", "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)"},
      {"7", "SELECT * FROM configs where key=?"},
      {"4", "DELETE FROM configs where key=?"},
  };
  for (size_t i = 0; i < scenes.size(); ++i) {
    EXPECT_EQ(events[i].at("scene"), scenes[i].first);
    EXPECT_EQ(events[i].at("sql_str"), scenes[i].second);
    EXPECT_EQ(events[i].at("extra_code"), "0");
    EXPECT_EQ(events[i].at("extra_detail"), "db file not exist: OTable.db.") << "the file that failed is named";
    // The open event's detail is not checked; only the later operations report "db is null.".
    if (i > 0) {
      EXPECT_EQ(events[i].at("detail"), "db is null.");
    }
  }
}

// The table is dropped through another connection, so each operation fails with a SQLite error.
// The reports carry extra_code 1 and the db file copied into the copy folder.
TEST_F(ConfigTableTest, SqliteErrorsAreReportedPerOperationWithTheFileCopied) {
  const WString file = DbFile(u"OTable.db");
  ConfigTable table(file);
  ASSERT_TRUE(table.Set({"k", "v", false, ""}));
  {
    SQLite::Database other(Host(file).string(), SQLite::OPEN_READWRITE);
    other.exec("DROP TABLE configs");
  }
  EXPECT_FALSE(table.Set({"k", "v", false, ""}));
  EXPECT_FALSE(table.Get("k").has_value());
  table.Delete("k");
  // Same Set site as the first failure, so no second event.
  EXPECT_FALSE(table.Set({"k2", "v", false, ""}));  // the same site: silent

  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 3u);
  const std::vector<std::string> scenes = {"2", "7", "4"};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].at("scene"), scenes[i]);
    EXPECT_EQ(events[i].at("detail"), "no such table: configs");
    EXPECT_EQ(events[i].at("extra_code"), "1");
    EXPECT_EQ(events[i].at("extra_detail"), "db file copy success: OTable.db.");
  }
  // The copy is named after the file with .log appended.
  EXPECT_TRUE(fs::is_regular_file(Host(platform::winpath::Join(common::GetDbCopyFolder(), u"OTable.db.log"))));
}

// Threads share one table object, or each has a table (and connection) of its own on the same
// file; writers wait for each other instead of failing.
TEST_F(ConfigTableTest, ThreadsWritingOneFileLoseNoRows) {
  const WString file = DbFile(u"Configs.db");
  constexpr int kThreads = 6, kRows = 40;
  // Each pass writes kThreads*kRows rows, half of them encrypted, and reads each back. Keys start
  // with the pass flag, so the two passes give 2*6*40 = 480 distinct rows.
  for (bool shared_object : {true, false}) {
    std::atomic<int> failures{0};
    ConfigTable shared(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::optional<ConfigTable> own;
        // In the unshared pass each thread opens its own table on the same file, created inside
        // the thread.
        if (!shared_object) own.emplace(file);
        ConfigTable& table = own ? *own : shared;
        for (int i = 0; i < kRows; ++i) {
          const std::string key = std::to_string(shared_object) + "." + std::to_string(t) + "." + std::to_string(i);
          if (!table.Set({key, key, i % 2 == 0, "data " + key})) ++failures;
          auto got = table.Get(key);
          if (!got || got->json_data != "data " + key) ++failures;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0) << "shared object: " << shared_object;
  }
  EXPECT_EQ(RowCount(file), 2 * kThreads * kRows);
  // Any reported event fails the test, showing its scene and detail.
  for (const auto& event : DbEvents()) ADD_FAILURE() << event.at("scene") << ": " << event.at("detail");
}

}  // namespace

}  // namespace store
