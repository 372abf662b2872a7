// The event queue: its file and table, the rows as written, the back-off and order of loads, rows
// that cannot be read back, a busy database, and rows shared between processes of one key.
#include "report_sdk/report/storage.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "report_sdk/report/utils/log/log.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

using testing_support::ChildProcess;
using testing_support::TempMachineRoot;

namespace report_sdk {

namespace fs = std::filesystem;

namespace {

// DbFile and the DatabasePaths cases build the file name from this key as sc_<key>_0e.db.
constexpr char kStorageAppKey[] = "TSRKEY0000000001";
// The table's CREATE statement exactly as SQLite keeps it in sqlite_master. The first test
// compares the stored schema against it, and the earlier-file test uses it to build a file the
// store did not make.
constexpr char kCreateTable[] =
    "CREATE TABLE signet_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority INTEGER,report_count "
    "INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running INTEGER)";

// One signet_events row, with fields in the table's column order so that Rows can fill it from
// SELECT * by position. As the tests observe, running is 0 when free, 1 when held by a process and
// 2 when set aside as unreadable.
struct Row {
  int64_t id;
  std::string code;
  int priority;
  int64_t report_count;
  int64_t event_time;
  std::string content;
  int64_t failed_time;
  int running;
};

using Requests = std::vector<std::shared_ptr<SignetRequest>>;

// Keeps the list's order, so a comparison checks the order a load returned as well as the ids in
// it.
std::vector<int64_t> IdsOf(const Requests& requests) {
  std::vector<int64_t> ids;
  for (const auto& request : requests) ids.push_back(request->id);
  return ids;
}

class StorageTest : public testing::Test {
 protected:
  StorageTest() {
    // Nothing here starts a thread, so the tests may fork.
    Signet::SetLoggingOff();
    // Makes the real folder behind C:\events inside the machine root. Init fails for a configured
    // folder that does not exist.
    fs::create_directories(root_.DriveC() / "events");
    config_.app_key = kStorageAppKey;
    config_.db_folder = "C:\\events";
    config_.use_storage = 1;
  }

  // Where the file for C:\events lies on disk, inside the machine root's drive C.
  fs::path DbFile() const { return root_.DriveC() / "events" / (std::string("sc_") + kStorageAppKey + "_0e.db"); }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
  // return void. A failed Init is reported and the store is returned anyway.
  std::unique_ptr<RequestStorage> Open() {
    auto store = std::make_unique<RequestStorage>();
    EXPECT_TRUE(store->Init(config_.db_folder, config_));
    return store;
  }

  // Each call stamps an event time one unit later than the last, starting at 1700000000001.
  // Creation order therefore matches age order.
  std::shared_ptr<SignetRequest> Request(const std::string& code, SignetParams params = {}, int priority = 0) {
    auto request = MakeSignetRequest(code, std::move(params));
    request->priority = static_cast<Signet::RequestPriority>(priority);
    request->event_time = 1700000000000 + ++made_;
    return request;
  }

  // Writes the new row id back into the request, because UpdateRequest, UpdateFailedRequest and
  // DeleteRequest find the row by it. Running 1 stores the row as held by this process; 0 leaves
  // it free for a load.
  int64_t Record(RequestStorage& store, SignetRequest& request, int running) {
    int64_t id = 0;
    EXPECT_TRUE(store.RecordRequest(request, running, &id));
    request.id = id;
    return id;
  }

  // Reads through its own connection, so it sees only what the store has committed.
  std::vector<Row> Rows() const {
    SQLite::Database db(DbFile().string(), SQLite::OPEN_READWRITE);
    SQLite::Statement query(db, "SELECT * FROM signet_events ORDER BY id");
    std::vector<Row> rows;
    while (query.executeStep()) {
      rows.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getString(), query.getColumn(2).getInt(),
                      query.getColumn(3).getInt64(), query.getColumn(4).getInt64(), query.getColumn(5).getString(),
                      query.getColumn(6).getInt64(), query.getColumn(7).getInt()});
    }
    return rows;
  }

  // The running column in id order, one entry per row.
  std::vector<int> RunningMarks() const {
    std::vector<int> marks;
    for (const Row& row : Rows()) marks.push_back(row.running);
    return marks;
  }

  TempMachineRoot root_;
  SignetConfig config_;
  int made_ = 0;
};

// Whole seconds of the clock's wall time, rounded down. Under a FakeClock this is the same instant
// the store stamps as the failure time.
int64_t WallSeconds() {
  return std::chrono::floor<std::chrono::seconds>(base::CurrentClock().WallNow().time_since_epoch()).count();
}

}  // namespace

TEST_F(StorageTest, FileTableAndRowsAsWritten) {
  auto store = Open();
  ASSERT_TRUE(fs::exists(DbFile())) << "inside the configured folder, not beside it";
  {
    SQLite::Database db(DbFile().string(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name='signet_events'").getString(), kCreateTable);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  }

  // Keys are given out of order, plus a multi-byte key and value. The stored JSON below lists them
  // sorted by key.
  auto held = Request("installer_stage", {{"b", "2"}, {"a", "1"}, {"\xE5\x90\x8D", "\xE5\x80\xBC"}}, 3);
  auto free_row = Request("click");
  // Ids start at 1 in a fresh table and follow insertion order.
  EXPECT_EQ(Record(*store, *held, 1), 1);
  EXPECT_EQ(Record(*store, *free_row, 0), 2);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].code, "installer_stage");
  EXPECT_EQ(rows[0].priority, 3);
  EXPECT_EQ(rows[0].report_count, 0);
  EXPECT_EQ(rows[0].event_time, held->event_time);
  EXPECT_EQ(rows[0].content, "{\"a\":\"1\",\"b\":\"2\",\"\xE5\x90\x8D\":\"\xE5\x80\xBC\"}");
  // No failure yet, so the stamp is 0 and report_count is 0 too.
  EXPECT_EQ(rows[0].failed_time, 0);
  EXPECT_EQ(rows[0].running, 1);
  EXPECT_EQ(rows[1].content, "{}");
  EXPECT_EQ(rows[1].running, 0);

  // A key that is not UTF-8 cannot be written as JSON: no row, and the id keeps its value.
  auto bad = Request("ev", {{"\xFF", "x"}});
  // A sentinel value, to show that a failed RecordRequest leaves the out-parameter untouched.
  int64_t id = -5;
  EXPECT_FALSE(store->RecordRequest(*bad, 1, &id));
  EXPECT_EQ(id, -5);
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(StorageTest, AnEarlierFileOpensWithItsRowsFreedAndInWriteAheadMode) {
  // Files as earlier versions left them: the table made before write-ahead logging was turned on,
  // with or without it turned on afterwards.
  for (bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "write-ahead" : "rollback journal");
    // Each round starts with no file, so the previous round leaves nothing behind.
    fs::remove(DbFile());
    {
      // Made with plain SQLite and closed at the end of this block, before the store opens it. Its
      // one row is held (running 1), as a process that ended without freeing it would leave it.
      SQLite::Database older(DbFile().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      older.exec(kCreateTable);
      if (wal) older.exec("PRAGMA journal_mode=WAL");
      older.exec(
          "INSERT INTO signet_events(event_code,priority,report_count,event_time,event_content,"
          "last_upload_failed_time,running) VALUES ('held',0,1,1700000000000,'{}',0,1)");
    }
    {
      auto store = Open();
      EXPECT_EQ(RunningMarks(), std::vector<int>{0}) << "the first process of the key frees the rows";
      SQLite::Database db(DbFile().string(), SQLite::OPEN_READONLY);
      // Opening switches a rollback-journal file to write-ahead mode; a file already in that mode
      // stays in it.
      EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
      Requests loaded;
      // The freed row is now loadable.
      ASSERT_TRUE(store->LoadPendingRequests(&loaded));
      ASSERT_EQ(loaded.size(), 1u);
      EXPECT_EQ(loaded[0]->event_code, "held");
    }
  }
}

TEST_F(StorageTest, DatabasePaths) {
  struct Case {
    const char* folder;
    const char16_t* path;
  };
  // A trailing backslash on the folder gives the same path. An empty folder means the default
  // folder under AppData\Roaming.
  const Case cases[] = {
      {"C:\\events", u"C:\\events\\sc_TSRKEY0000000001_0e.db"},
      {"C:\\events\\", u"C:\\events\\sc_TSRKEY0000000001_0e.db"},
      {"", u"C:\\Users\\tessaro\\AppData\\Roaming\\Quillon\\signet\\sc_TSRKEY0000000001_0e.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestStorage::DatabasePath(c.folder, kStorageAppKey), c.path) << c.folder;
  }
  // The default folder exists once the paths have been computed, before any Init.
  EXPECT_TRUE(fs::is_directory(root_.DriveC() / "Users" / "tessaro" / "AppData" / "Roaming" / "Quillon" / "signet"));

  config_.db_folder = "";
  // Init with the empty folder makes the file in that default folder.
  Open();
  EXPECT_TRUE(fs::exists(root_.DriveC() / "Users" / "tessaro" / "AppData" / "Roaming" / "Quillon" / "signet" /
                         "sc_TSRKEY0000000001_0e.db"));
  RequestStorage missing;
  // Init fails for a configured folder that does not exist.
  EXPECT_FALSE(missing.Init("C:\\no\\such", config_));
}

// When the default folder cannot be made (a file stands where it goes), the database goes to the
// working folder; a working folder outside the machine gets none, and the events stay in memory.
TEST_F(StorageTest, WithoutTheDefaultFolderTheWorkingFolderWithinTheMachine) {
  const fs::path roaming = root_.DriveC() / "Users" / "tessaro" / "AppData" / "Roaming";
  fs::create_directories(roaming);
  // A plain file where the folder above the default one belongs keeps the default folder from
  // being made.
  std::ofstream(roaming / "Quillon") << "a file, not a folder";
  const fs::path outside = fs::current_path();
  // Puts the process back in its first working folder whenever the test returns, even if an ASSERT
  // ends it early. The working folder is process-wide, so later tests would otherwise resolve
  // paths against it.
  struct Restore {
    fs::path to;
    ~Restore() { fs::current_path(to); }
  } restore{outside};
  config_.db_folder = "";

  fs::create_directories(root_.DriveC() / "work");
  // A working folder inside the machine root maps to a C: path, so it becomes the database folder.
  fs::current_path(root_.DriveC() / "work");
  EXPECT_EQ(RequestStorage::DatabasePath("", kStorageAppKey), u"C:\\work\\sc_TSRKEY0000000001_0e.db");
  {
    RequestStorage store;
    EXPECT_TRUE(store.Init("", config_));
  }
  EXPECT_TRUE(fs::exists(root_.DriveC() / "work" / "sc_TSRKEY0000000001_0e.db"));

  // A sibling of the machine root, so it lies outside every path the machine maps.
  const fs::path elsewhere = root_.dir().parent_path() / (root_.dir().filename().string() + "-cwd");
  fs::create_directories(elsewhere);
  fs::current_path(elsewhere);
  // No mapped path exists for this folder, so DatabasePath gives an empty string and Init fails.
  EXPECT_EQ(RequestStorage::DatabasePath("", kStorageAppKey), u"");
  RequestStorage store;
  EXPECT_FALSE(store.Init("", config_));
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written outside the machine";
  // Leaves the folder before deleting it.
  fs::current_path(outside);
  fs::remove_all(elsewhere);
}

TEST_F(StorageTest, UpdatesStampTheFailureAndDeleteTakesOneRow) {
  base::FakeClock clock;
  // The override makes the store read the fake clock, so stamps can be compared exactly and moved
  // by a known amount.
  base::ScopedClockOverride use(clock);
  auto store = Open();
  auto request = Request("ev", {{"log_id", "L"}, {"report_count", "0"}});
  const int64_t id = Record(*store, *request, 1);

  request->report_count = 1;
  // The count goes to its own column, and the params are written out again as the row's JSON, so
  // both are changed.
  request->params["report_count"] = "1";
  // Records a failed try that is retried at once: the failure and the new count are stamped, but
  // the hold stays.
  ASSERT_TRUE(store->UpdateRequest(*request));
  Row row = Rows().at(0);
  EXPECT_EQ(row.report_count, 1);
  EXPECT_EQ(row.failed_time, WallSeconds());
  EXPECT_EQ(row.content, "{\"log_id\":\"L\",\"report_count\":\"1\"}");
  EXPECT_EQ(row.running, 1) << "still held: it is tried again at once";

  // Ten seconds on, so the second stamp differs from the first.
  clock.Advance(std::chrono::seconds(10));
  request->report_count = 3;
  request->params["report_count"] = "3";
  ASSERT_TRUE(store->UpdateFailedRequest(*request));
  row = Rows().at(0);
  EXPECT_EQ(row.report_count, 3);
  EXPECT_EQ(row.failed_time, WallSeconds());
  EXPECT_EQ(row.running, 0) << "free for a later load";

  EXPECT_TRUE(store->DeleteRequest(id));
  EXPECT_TRUE(Rows().empty());
  // Deleting a row that is already gone, or an id never used, returns false.
  EXPECT_FALSE(store->DeleteRequest(id));
  EXPECT_FALSE(store->DeleteRequest(12345));
}

TEST_F(StorageTest, BackoffEligibility) {
  struct Case {
    uint32_t report_count;
    // How long before the load the row's failure is stamped.
    int failed_seconds_ago;  // -1: never failed
    bool held;
    bool loaded;
  };
  // Rows with fewer than 10 failures load at once. From 10 on, a row waits more than (report_count
  // - 2)² seconds after its last failure. With 10 failures 64 s is too soon and 65 s loads; 11
  // need over 81 s and 12 over 100 s.
  const Case cases[] = {
      {0, -1, false, true},  {0, -1, true, false},  // held by a live process
      {3, 0, false, true},   {9, 0, false, true},    //
      {10, 64, false, false}, {10, 65, false, true},  // (10 - 2)² = 64
      {11, 81, false, false}, {11, 82, false, true},  // 81
      {12, 100, false, false}, {12, 101, false, true},
  };
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  auto store = Open();
  std::vector<std::shared_ptr<SignetRequest>> requests;
  for (const Case& c : cases) {
    requests.push_back(Request("ev"));
    Record(*store, *requests.back(), c.held ? 1 : 0);
  }
  // Failures stamped oldest first, so that the clock only moves forward.
  const int oldest = 101;
  // Only rows that failed are stamped. The two never-failed rows keep failure time 0.
  std::vector<size_t> order;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].failed_seconds_ago >= 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return cases[a].failed_seconds_ago > cases[b].failed_seconds_ago; });
  int elapsed = 0;
  for (size_t i : order) {
    // A failure 101 s before the load is stamped at clock 0, one 64 s before at clock 37.
    const int at = oldest - cases[i].failed_seconds_ago;
    clock.Advance(std::chrono::seconds(at - elapsed));
    elapsed = at;
    requests[i]->report_count = cases[i].report_count;
    ASSERT_TRUE(store->UpdateFailedRequest(*requests[i]));
  }
  // Brings the clock to 101, so every stamp lies exactly failed_seconds_ago behind it.
  clock.Advance(std::chrono::seconds(oldest - elapsed));

  Requests loaded;
  ASSERT_TRUE(store->LoadPendingRequests(&loaded));
  std::vector<int64_t> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].loaded) expected.push_back(requests[i]->id);
  }
  // Expected ids come in case order, which is id order, since all rows share priority 0.
  EXPECT_EQ(IdsOf(loaded), expected);
}

TEST_F(StorageTest, LoadsByPriorityThenAgeTenAtATimeAndHoldsWhatItLoads) {
  auto store = Open();
  // Ids 1 to 12 in this order: ids 3 and 6 have priority 5, id 5 has priority 1, and the rest 0.
  const int priorities[] = {0, 0, 5, 0, 1, 5, 0, 0, 0, 0, 0, 0};
  std::vector<std::shared_ptr<SignetRequest>> requests;
  for (int priority : priorities) {
    requests.push_back(
        Request("ev" + std::to_string(requests.size()), {{"log_id", std::to_string(requests.size())}}, priority));
    Record(*store, *requests.back(), 0);
  }
  // A failure with count 2 is below the back-off threshold, so it neither delays id 7 nor moves it
  // in the order.
  requests[6]->report_count = 2;
  requests[6]->params["report_count"] = "2";
  ASSERT_TRUE(store->UpdateFailedRequest(*requests[6]));

  Requests first;
  ASSERT_TRUE(store->LoadPendingRequests(&first));
  // Highest priority first (3 and 6, then 5), then oldest first among equal priorities. A load
  // takes at most ten rows, so 11 and 12 wait.
  EXPECT_EQ(IdsOf(first), (std::vector<int64_t>{3, 6, 5, 1, 2, 4, 7, 8, 9, 10}));
  Requests second{requests[0]};  // appended to what the list holds
  ASSERT_TRUE(store->LoadPendingRequests(&second));
  // Only the two rows still free are taken, after the element already in the list.
  EXPECT_EQ(IdsOf(second), (std::vector<int64_t>{1, 11, 12}));
  Requests third;
  ASSERT_TRUE(store->LoadPendingRequests(&third));
  EXPECT_TRUE(third.empty()) << "every row is held now";
  // Each load marks the rows it returns as held, so after two loads all 12 are held.
  EXPECT_EQ(RunningMarks(), std::vector<int>(12, 1));

  // A loaded request is the stored one, packed anew.
  const SignetRequest& loaded = *first[6];
  const SignetRequest& stored = *requests[6];
  EXPECT_EQ(loaded.id, 7);
  EXPECT_EQ(loaded.event_code, stored.event_code);
  EXPECT_EQ(loaded.params, stored.params);
  EXPECT_EQ(loaded.report_count, 2u);
  EXPECT_EQ(loaded.event_time, stored.event_time);
  EXPECT_EQ(loaded.priority, stored.priority);
  EXPECT_FALSE(loaded.body.empty());
  // first[0] is id 3, stored with priority 5.
  EXPECT_EQ(first[0]->priority, static_cast<Signet::RequestPriority>(5));
}

TEST_F(StorageTest, UnreadableRowsAreSetAsideWithoutStoppingTheLoad) {
  auto store = Open();
  auto good = Request("ev", {{"log_id", "A"}});
  Record(*store, *good, 0);
  {
    SQLite::Database db(DbFile().string(), SQLite::OPEN_READWRITE);
    // Three bodies that cannot become params: not JSON, JSON that is not an object, and an object
    // whose value is not a string. Priority 9 puts them ahead of the good rows in load order.
    for (const char* content : {"not json", "[1,2]", "{\"a\":1}"}) {
      SQLite::Statement insert(db,
                               "INSERT INTO signet_events (event_code, priority, report_count, event_time, "
                               "event_content, last_upload_failed_time, running) VALUES ('ev', 9, 0, 1, ?, 0, 0)");
      // Binds with an explicit length so the bytes go in as given.
      insert.bind(1, content, static_cast<int>(std::char_traits<char>::length(content)));
      insert.exec();
    }
  }
  auto later = Request("ev", {{"log_id", "B"}});
  Record(*store, *later, 0);

  Requests loaded;
  ASSERT_TRUE(store->LoadPendingRequests(&loaded));
  // Ids 2 to 4 are skipped, and the two good rows still load.
  EXPECT_EQ(IdsOf(loaded), (std::vector<int64_t>{1, 5}));
  // The unreadable rows are marked 2, which no later load takes.
  EXPECT_EQ(RunningMarks(), (std::vector<int>{1, 2, 2, 2, 1}));
  Requests again;
  ASSERT_TRUE(store->LoadPendingRequests(&again));
  EXPECT_TRUE(again.empty()) << "neither a second copy of the rows taken nor the unreadable ones";

  // The next first process of the key frees the held rows, and only those.
  store.reset();
  store = Open();
  // Only the rows marked 1 are freed; the rows marked 2 stay set aside.
  EXPECT_EQ(RunningMarks(), (std::vector<int>{0, 2, 2, 2, 0}));
  Requests after_restart;
  ASSERT_TRUE(store->LoadPendingRequests(&after_restart));
  EXPECT_EQ(IdsOf(after_restart), (std::vector<int64_t>{1, 5}));
}

TEST_F(StorageTest, AnInsertWaitsForAnotherWriter) {
  auto store = Open();
  SQLite::Database other(DbFile().string(), SQLite::OPEN_READWRITE);
  // Takes the write lock on another connection, so the store's insert finds the file busy.
  other.exec("BEGIN IMMEDIATE");
  auto request = Request("ev");
  // Runs on its own thread because the insert blocks until the lock is released.
  auto insert = std::async(std::launch::async, [&] {
    int64_t id = 0;
    return store->RecordRequest(*request, 1, &id) && id == 1;
  });
  // Half a second without a result shows the insert is waiting rather than failing at once.
  EXPECT_EQ(insert.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "it waits";
  other.exec("COMMIT");
  // Once the other writer commits, the waiting insert completes with id 1.
  EXPECT_TRUE(insert.get());
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(StorageTest, RowsSurviveAKilledProcessAndTheNextFirstProcessFreesThem) {
  // The child records three held rows and then stays alive until killed, so it never frees them.
  auto child = ChildProcess::Fork([this](int out) {
    RequestStorage store;
    if (!store.Init(config_.db_folder, config_)) return 2;
    for (int i = 0; i < 3; ++i) {
      auto request = Request("ev", {{"log_id", std::to_string(i)}});
      int64_t id = 0;
      if (!store.RecordRequest(*request, 1, &id)) return 3;
    }
    testing_support::WriteLine(out, "ready");
    // pause keeps the child alive, waiting for a signal.
    for (;;) ::pause();
  });
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->WaitForLine("ready"));
  child->Kill(SIGKILL);
  EXPECT_EQ(child->Wait(), 128 + SIGKILL);
  // The rows survive the kill, still marked held.
  EXPECT_EQ(RunningMarks(), (std::vector<int>{1, 1, 1}));

  // With the child gone, this Open is the only live store of the key and frees all three rows.
  auto store = Open();
  EXPECT_EQ(RunningMarks(), (std::vector<int>{0, 0, 0}));
  Requests loaded;
  ASSERT_TRUE(store->LoadPendingRequests(&loaded));
  ASSERT_EQ(IdsOf(loaded), (std::vector<int64_t>{1, 2, 3}));
  // The third row's params come back from its stored JSON.
  EXPECT_EQ(loaded[2]->params, (SignetParams{{"log_id", "2"}}));
}

TEST_F(StorageTest, ASecondLiveProcessLeavesTheFirstOnesRowsAlone) {
  auto child = ChildProcess::Fork([this](int out) {
    RequestStorage store;
    if (!store.Init(config_.db_folder, config_)) return 2;
    // Two held rows and one free one, all written by the live child.
    for (int running : {1, 1, 0}) {
      auto request = Request("ev");
      int64_t id = 0;
      if (!store.RecordRequest(*request, running, &id)) return 3;
    }
    testing_support::WriteLine(out, "ready");
    for (;;) ::pause();
  });
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->WaitForLine("ready"));

  // The child still runs, so this Open is not the first of the key and leaves the child's holds in
  // place.
  auto store = Open();
  EXPECT_EQ(RunningMarks(), (std::vector<int>{1, 1, 0}));
  Requests loaded;
  ASSERT_TRUE(store->LoadPendingRequests(&loaded));
  // Only the free row is taken.
  EXPECT_EQ(IdsOf(loaded), (std::vector<int64_t>{3}));
  child->Kill(SIGKILL);
  EXPECT_EQ(child->Wait(), 128 + SIGKILL);
}

// A pass's writes, a load among them, reach the file together at its commit; before it, others see
// the rows as they were.
TEST_F(StorageTest, APassCommitsItsWritesTogether) {
  auto store = Open();
  auto delivered = Request("delivered");
  auto waiting = Request("waiting");
  Record(*store, *delivered, 1);
  Record(*store, *waiting, 0);

  // Opens a pass; the writes below stay inside it until CommitPass.
  ASSERT_TRUE(store->BeginPass());
  auto fresh = Request("fresh");
  Record(*store, *fresh, 1);
  EXPECT_TRUE(store->DeleteRequest(delivered->id));
  Requests loaded;
  ASSERT_TRUE(store->LoadPendingRequests(&loaded));
  // delivered is already deleted and fresh is held, so only waiting is loaded.
  ASSERT_EQ(IdsOf(loaded), std::vector<int64_t>{waiting->id});
  {
    // A second connection still sees the table as it was before the pass: delivered and waiting,
    // with waiting free.
    SQLite::Database other(DbFile().string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM signet_events").getInt(), 2);
    EXPECT_EQ(other.execAndGet("SELECT running FROM signet_events WHERE event_code='waiting'").getInt(), 0);
  }
  // The insert, the delete and the load's hold all reach the file at this commit.
  ASSERT_TRUE(store->CommitPass());

  const std::vector<Row> after = Rows();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].code, "waiting");
  EXPECT_EQ(after[0].running, 1) << "held by the load";
  EXPECT_EQ(after[1].code, "fresh");
  // The id the pass handed out is the one the row keeps after the commit.
  EXPECT_EQ(after[1].id, fresh->id);

  // Outside a pass every operation commits on its own, a load too.
  Record(*store, *Request("later"), 0);
  loaded.clear();
  ASSERT_TRUE(store->LoadPendingRequests(&loaded));
  EXPECT_EQ(loaded.size(), 1u);
  // The marks of waiting, fresh and later, each now held.
  EXPECT_EQ(RunningMarks(), (std::vector<int>{1, 1, 1}));
}

}  // namespace report_sdk
