/*
 * Tests SqliteDatabase::Initialize on a temporary machine root, checking the file it leaves, the
 * connection it exposes through database() and path(), and the "operate_database" events that
 * DbEvents() reads back. StoreTest's SetUp gives each test a fresh root with the event log on and
 * every report site reset, so event counts are per test. Failures are caused by a db folder that
 * is a plain file, a schema SQLite rejects, or links planted on the way to the file. A non-null
 * database() means success. A failed open leaves path() empty, while a failed schema keeps it, and
 * only schema failures copy the file into the logs folder.
 */
#include "common/portable/sqlite/core/sqlite_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/logger.h"
#include "base/registry.h"
#include "platform/core/process_env.h"
#include "tests/common/store_test_env.h"
#include "tests/support/child_process.h"

using platform::WString;

namespace common {

namespace {

using namespace store_test;

// IF NOT EXISTS lets the same schema run again on a file that already has the table, which
// AnExistingFileKeepsItsRows relies on.
const std::string kTable = "CREATE TABLE IF NOT EXISTS things(id INTEGER PRIMARY KEY, name TEXT unique)";
// The misspelled keyword makes SQLite reject the statement while parsing it. This drives the
// schema failure path, and its error text is checked in
// ARejectedSchemaReportsTheStatementAndCopiesThePresentFile.
const std::string kBadSchema = "CREATE TABLEX things(id)";

// The tests expect report copies under GetDbCopyFolder(); this is only a shorter name for it.
WString LogsFolder() { return GetDbCopyFolder(); }

using SqliteDatabaseTest = StoreTest;

TEST_F(SqliteDatabaseTest, AMissingFileIsMadeWithItsFolderTableAndConnectionSettings) {
  // The two folder levels that don't exist yet show that Initialize makes every missing parent,
  // not just the file.
  const WString path = platform::winpath::Join(GetDbFolder(), u"new\\deeper\\fresh.db");
  ASSERT_FALSE(fs::exists(Host(path)));

  SqliteDatabase db;
  db.Initialize(path, kTable);

  ASSERT_NE(db.database(), nullptr);
  EXPECT_EQ(db.path(), path);
  EXPECT_TRUE(fs::is_regular_file(Host(path)));
  SQLite::Database& connection = *db.database();
  // journal_mode=wal is kept in the file, but synchronous and busy_timeout belong to the
  // connection. Reading them here shows that Initialize sets them on its own open.
  EXPECT_EQ(connection.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(connection.execAndGet("PRAGMA synchronous").getInt(), 2) << "FULL";
  EXPECT_EQ(connection.execAndGet("PRAGMA busy_timeout").getInt(), 5000);
  EXPECT_TRUE(connection.tableExists("things"));
  // Making a new file raises no event; it is only logged, as NewFilesAndFailuresAreLogged checks.
  EXPECT_TRUE(DbEvents().empty());
}

TEST_F(SqliteDatabaseTest, AnExistingFileKeepsItsRows) {
  const WString path = DbFile(u"kept.db");
  {
    // This object is destroyed before the second one opens, so the row must reach the file and not
    // only live in an open connection.
    SqliteDatabase db;
    db.Initialize(path, kTable);
    ASSERT_NE(db.database(), nullptr);
    db.database()->exec("INSERT INTO things(name) VALUES ('first')");
  }
  SqliteDatabase again;
  // Running kTable again on a file that already has the table must neither fail nor drop rows.
  again.Initialize(path, kTable);
  ASSERT_NE(again.database(), nullptr);
  EXPECT_EQ(again.database()->execAndGet("SELECT name FROM things").getString(), "first");
}

TEST_F(SqliteDatabaseTest, AFileMadeWithoutWriteAheadLoggingOpensWithItsRowsAndTurnsToIt) {
  // As an earlier version left it: the table made in rollback-journal mode.
  const WString path = DbFile(u"older.db");
  fs::create_directories(Host(path).parent_path());
  {
    // Opened directly through SQLiteCpp, so none of Initialize's settings apply; SQLite's default
    // rollback journal mode reads back as "delete".
    SQLite::Database older(Host(path).string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    older.exec(kTable);
    older.exec("INSERT INTO things(name) VALUES ('kept')");
    ASSERT_EQ(older.execAndGet("PRAGMA journal_mode").getString(), "delete");
  }
  SqliteDatabase db;
  db.Initialize(path, kTable);
  ASSERT_NE(db.database(), nullptr);
  EXPECT_EQ(db.database()->execAndGet("SELECT name FROM things").getString(), "kept");
  // Initialize switches the older file to wal without losing its rows, and the switch raises no
  // event.
  EXPECT_EQ(db.database()->execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_TRUE(DbEvents().empty());
}

TEST_F(SqliteDatabaseTest, ASchemaOfSeveralStatementsIsMadeWholeOrNotAtAll) {
  struct Case {
    const char* name;
    const char* schema;
    bool made;
  };
  // "none.db" fails on its second statement, after the first would already have made table a. So a
  // reported failure must leave neither table behind.
  const Case cases[] = {
      {"whole.db", "CREATE TABLE a(x); CREATE TABLE b(y); CREATE INDEX b_y ON b(y)", true},
      {"none.db", "CREATE TABLE a(x); CREATE TABLEX b(y)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WString path = DbFile(platform::W(c.name));
    {
      SqliteDatabase db;
      db.Initialize(path, c.schema);
      // The inner scope closes this connection before the read-only check below opens the same
      // file.
      EXPECT_EQ(db.database() != nullptr, c.made);
    }
    SQLite::Database check(Host(path).string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(check.tableExists("a"), c.made) << "a failed schema leaves no part of itself behind";
    EXPECT_EQ(check.tableExists("b"), c.made);
    // Both cases end in wal mode, so the journal mode is switched whether or not the schema
    // succeeds.
    EXPECT_EQ(check.execAndGet("PRAGMA journal_mode").getString(), "wal");
  }
}

TEST_F(SqliteDatabaseTest, AFolderThatCannotBeMadeGivesOneOpenReportAndNoConnection) {
  // With a plain file in its place, the db folder cannot be made, and every database in it fails
  // at the open step.
  BlockDbFolder();
  const WString path = DbFile(u"blocked.db");

  SqliteDatabase db;
  db.Initialize(path, kTable);
  EXPECT_EQ(db.database(), nullptr);
  // An open failure leaves path() empty. A schema failure keeps it (see
  // ARejectedSchemaReportsTheStatementAndCopiesThePresentFile).
  EXPECT_TRUE(db.path().empty());

  // The same site again, for another file: nothing more.
  SqliteDatabase other;
  // This is a second failure at the open site, for a different file. It must add no event, because
  // reporting is limited per site, not per file.
  other.Initialize(DbFile(u"other.db"), kTable);
  EXPECT_EQ(other.database(), nullptr);

  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 1u);
  // scene "6" is the value the open site reports; schema failures report "1". extra_detail names
  // the file by its base name only, and sql_str is empty because no statement ran.
  const std::map<std::string, std::string> expected = {
      {"scene", "6"},       {"sql_str", ""},   {"result", "0"},
      {"code", "-1"},       {"extra_code", "0"}, {"detail", "unable to open database file"},
      {"extra_detail", "db file not exist: blocked.db."}};
  EXPECT_EQ(events[0], expected);
  // An open failure attempts no copy, so the logs folder is never created.
  EXPECT_FALSE(fs::exists(Host(LogsFolder())));
}

// The db folder lies in the user's profile: a link the user put there never leads the (elevated)
// installer to make or change a database outside the machine; the open fails and is reported like
// any other. A link that stays within the machine is followed.
TEST_F(SqliteDatabaseTest, NoDatabaseIsMadeOrOpenedThroughALinkOutOfTheMachine) {
  // plant lays out folders and links around the db folder before Initialize runs; opens says
  // whether Initialize should then succeed.
  struct Case {
    const char* what;
    void (*plant)(const fs::path& db_folder, const fs::path& outside);
    bool opens;
  };
  const Case cases[] = {
      {"the db folder a link out",
       [](const fs::path& folder, const fs::path& outside) { fs::create_directory_symlink(outside, folder); }, false},
      {"a folder above it a link out",
       [](const fs::path& folder, const fs::path& outside) {
         // The replacement parent resolves to outside, so outside/db must exist for the db folder
         // path to lead somewhere real.
         fs::create_directories(outside / "db");
         fs::remove_all(folder.parent_path());
         fs::create_directory_symlink(outside, folder.parent_path());
       },
       false},
      {"a link at the file that leads nowhere",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_directories(folder);
         // The link points at a file that does not exist, so a database made through it would
         // appear outside as made.db.
         fs::create_symlink(outside / "made.db", folder / "linked.db");
       },
       false},
      {"a link at the file to a database outside",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_directories(folder);
         // A real database is planted outside; its bytes are compared after Initialize to show
         // nothing wrote to it.
         SQLite::Database(outside / "made.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("CREATE TABLE t(a)");
         fs::create_symlink(outside / "made.db", folder / "linked.db");
       },
       false},
      {"the db folder a link within the machine",
       [](const fs::path& folder, const fs::path&) {
         // The link target is a sibling inside the machine root, which is the one layout expected
         // to open.
         const fs::path inside = folder.parent_path() / "real-db";
         fs::create_directories(inside);
         fs::create_directory_symlink(inside, folder);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each failing case needs its open site able to report again; without this reset only the
    // first case would report.
    ResetDbReportSitesForTesting();
    const fs::path folder = Host(GetDbFolder());
    // The previous case's layout is undone first. A parent that is a link is removed as a link,
    // then the folder and any real-db target go.
    if (fs::is_symlink(folder.parent_path())) fs::remove(folder.parent_path());
    fs::remove_all(folder);
    fs::remove_all(folder.parent_path() / "real-db");
    // outside is a sibling of the machine root directory, not inside it.
    const fs::path outside = root_.dir().string() + "-outside";
    fs::create_directories(outside);
    fs::create_directories(folder.parent_path());
    c.plant(folder, outside);
    // Events are counted before the call, so each case checks only the events it adds itself.
    const size_t reports = DbEvents().size();
    // The bytes of made.db are snapshotted; the string stays empty in the cases that plant no
    // made.db.
    const auto before = fs::exists(outside / "made.db") ? ReadBytes(outside / "made.db") : "";

    SqliteDatabase db;
    db.Initialize(DbFile(u"linked.db"), kTable);
    EXPECT_EQ(db.database() != nullptr, c.opens);
    // Each refused case must add exactly one report, and the case that opens adds none.
    EXPECT_EQ(DbEvents().size() - reports, c.opens ? 0u : 1u);
    std::vector<std::string> outside_now;
    // The whole tree under outside is listed, so a database or a -wal or -shm side file made
    // through a link would show up.
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      if (!entry.is_directory()) outside_now.push_back(entry.path().filename().string());
    }
    // Only a planted made.db may exist outside; any other file means Initialize wrote through the
    // link.
    EXPECT_EQ(outside_now, before.empty() ? std::vector<std::string>{} : std::vector<std::string>{"made.db"});
    if (!before.empty()) {
      EXPECT_EQ(ReadBytes(outside / "made.db"), before);
    }
    // The copy step for the report must not read a file through the link either.
    EXPECT_FALSE(fs::exists(Host(platform::winpath::Join(LogsFolder(), u"linked.db.log"))))
        << "what a link leads to is never copied for the report";
    // outside is removed after each case so the next case's listing starts empty.
    fs::remove_all(outside);
  }
}

TEST_F(SqliteDatabaseTest, ARejectedSchemaReportsTheStatementAndCopiesThePresentFile) {
  // The copy goes to the logs folder of the installed Application version.
  const WString app_key = base::MultiInst::Instance().GetRegKey(base::kComponentApplication);
  // Writes the Version value under the Application component's key in the current-user hive; the
  // copy path below is built from it.
  ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kCurrentUser, app_key, u"Version", u"3.0.91.0"));
  const WString path = DbFile(u"bad_schema.db");
  SqliteDatabase db;
  db.Initialize(path, kBadSchema);

  EXPECT_EQ(db.database(), nullptr);
  // The file opened, so path() is set even though database() is null.
  EXPECT_EQ(db.path(), path) << "the file opened; only the schema step failed";
  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("scene"), "1");
  EXPECT_EQ(events[0].at("sql_str"), kBadSchema);
  // detail carries SQLite's own error message. extra_code "1" and this extra_detail go with a copy
  // that succeeded, while ALogsFolderThatCannotTakeTheCopyIsReported shows "0" and "copy failed".
  EXPECT_EQ(events[0].at("detail"), "near \"TABLEX\": syntax error");
  EXPECT_EQ(events[0].at("extra_code"), "1");
  EXPECT_EQ(events[0].at("extra_detail"), "db file copy success: bad_schema.db.");
  const fs::path copy =
      Host(base::MultiInst::Instance().GetInstallPath(false) + u"\\Application\\3.0.91.0\\logs\\bad_schema.db.log");
  ASSERT_TRUE(fs::is_regular_file(copy));
  // The copy must match the database file byte for byte.
  EXPECT_EQ(ReadBytes(copy), ReadBytes(Host(path)));
}

TEST_F(SqliteDatabaseTest, TheCopyReplacesAnEarlierOneAndLeavesTheSideFilesBehind) {
  const WString path = DbFile(u"copied.db");
  const fs::path copy = Host(platform::winpath::Join(LogsFolder(), u"copied.db.log"));
  // A copy already sits at the target, so the report must replace it rather than keep it or fail.
  WriteBytes(copy, "an earlier copy");
  {
    // Rows in the write-ahead log while this connection stays open.
    SqliteDatabase first;
    first.Initialize(path, kTable);
    ASSERT_NE(first.database(), nullptr);
    first.database()->exec("INSERT INTO things(name) VALUES ('x')");
    SqliteDatabase failing;
    // A second open of the same file, with a schema SQLite rejects, triggers the copy while the
    // write-ahead log is present.
    failing.Initialize(path, kBadSchema);
    ASSERT_EQ(failing.database(), nullptr);
    EXPECT_TRUE(fs::exists(Host(path + u"-wal")));
  }
  ASSERT_EQ(DbEvents().size(), 1u);
  EXPECT_NE(ReadBytes(copy), "an earlier copy");
  // Only the main database file is copied; no -wal copy appears under either name.
  EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
  EXPECT_FALSE(fs::exists(Host(platform::winpath::Join(LogsFolder(), u"copied.db-wal.log"))));
}

TEST_F(SqliteDatabaseTest, ALogsFolderThatCannotTakeTheCopyIsReported) {
  // A plain file where the logs folder belongs makes the copy fail, yet the schema failure is
  // still reported.
  WriteBytes(Host(LogsFolder()), "a file where the logs folder belongs");
  SqliteDatabase db;
  db.Initialize(DbFile(u"nocopy.db"), kBadSchema);
  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("extra_code"), "0");
  EXPECT_EQ(events[0].at("extra_detail"), "db file copy failed: nocopy.db.");
}

// a.db and b.db fail at the same schema site, although their files and statements differ.
TEST_F(SqliteDatabaseTest, EachSiteReportsOnlyItsFirstFailure) {
  // Two schema failures: the second, on another file, is silent and copies nothing.
  SqliteDatabase a;
  a.Initialize(DbFile(u"a.db"), kBadSchema);
  SqliteDatabase b;
  // A different broken statement still counts as the same site, so the site is the schema step,
  // not the statement text.
  b.Initialize(DbFile(u"b.db"), "CREATE TABLE also broken(x)");
  EXPECT_EQ(a.database(), nullptr);
  EXPECT_EQ(b.database(), nullptr);
  // The silent second failure also copies nothing.
  EXPECT_FALSE(fs::exists(Host(platform::winpath::Join(LogsFolder(), u"b.db.log"))));

  // The open site is another site and still reports.
  BlockDbFolder();
  SqliteDatabase c;
  c.Initialize(DbFile(u"c.db"), kTable);

  const auto events = DbEvents();
  // events[0] is a.db's failure, the first at the schema site, and events[1] comes from the open
  // site.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("scene"), "1");
  EXPECT_EQ(events[0].at("sql_str"), kBadSchema);
  EXPECT_EQ(events[1].at("scene"), "6");
}

// Each thread uses its own file, so only the schema site is shared. A single event shows that the
// first-failure check holds across threads failing together.
TEST_F(SqliteDatabaseTest, ThreadsFailingAtOneSiteTogetherReportOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &ready] {
      // Each thread counts itself in and spins until all eight have started, so the Initialize
      // calls overlap as closely as possible.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      SqliteDatabase db;
      db.Initialize(DbFile(platform::W("t" + std::to_string(i) + ".db")), kBadSchema);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(DbEvents().size(), 1u);
}

// The logger opens once per process, so the lines are written by a forked child.
TEST_F(SqliteDatabaseTest, NewFilesAndFailuresAreLogged) {
  const WString fresh = DbFile(u"logged.db");
  // The child opens the logger in append mode, runs one creation and one schema failure, then
  // closes the logger so the lines reach the file.
  auto child = testing_support::ChildProcess::Fork([&](int) {
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    SqliteDatabase created;
    created.Initialize(fresh, kTable);
    SqliteDatabase failing;
    failing.Initialize(DbFile(u"logged_bad.db"), kBadSchema);
    base::Logger::Instance().Close();
    return created.database() && !failing.database() ? 0 : 1;
  });
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->Wait(), 0);

  const std::string log =
      ReadBytes(Host(platform::winpath::Join(platform::TempPathW(), u"Quillon\\Tessaro\\velmora_install.log")));
  // The creation line carries the full path of the new file, converted to UTF-8.
  EXPECT_NE(log.find("DB file not exist, creating: " + platform::Utf16ToUtf8(fresh) + "\n"), std::string::npos) << log;
  const auto events = DbEvents();
  ASSERT_EQ(events.size(), 1u);
  // The failure line uses the base name, operation 1 (the schema site's scene), and err_msg taken
  // from the reported event's detail.
  const std::string line = "DB error: db_name:logged_bad.db, operation:1, err_msg:" + events[0].at("detail") +
                           ", sql:" + kBadSchema + ".\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

}  // namespace

}  // namespace common
