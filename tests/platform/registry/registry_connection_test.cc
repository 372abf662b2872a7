// The registry keeps its connections to registry.db open between calls. These tests check that a
// held connection never shows an old state: other processes' writes, roots used in turn, forked
// children, and a registry file replaced or removed under it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_pool.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_values.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegKey;
using platform::registry_detail::ConnectionsOpened;
using testing_support::Bytes;
using testing_support::LittleEndian;

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Quillon\\Tessaro";
constexpr char kKeyText[] = "SOFTWARE\\Quillon\\Tessaro";

uint64_t Number(const Bytes& data) {
  uint64_t value = 0;
  for (size_t i = data.size(); i-- > 0;) value = (value << 8) | data[i];
  return value;
}

// A value read as the product reads one (open the key, read, close it); 0 when it cannot be read.
uint64_t Get(platform::WStringView name = u"v") {
  uint32_t type = 0;
  Bytes data;
  return testing_support::GetRaw(Hive::kCurrentUser, kKey, name, &type, &data) == platform::kErrorSuccess ? Number(data) : 0;
}
// The same through the one-read get, which keeps what it read until the file changes.
uint64_t GetInOneRead(platform::WStringView name = u"v") {
  uint32_t type = 0;
  Bytes data;
  return platform::RegGetValue(Hive::kCurrentUser, kKey, name, 0, &type, &data).ok() ? Number(data) : 0;
}
bool Set(uint64_t value, platform::WStringView name = u"v") {
  return testing_support::PutRaw(Hive::kCurrentUser, kKey, name, platform::kRegQword, LittleEndian(value, 8)) ==
         platform::kErrorSuccess;
}

// The value as a handle reads it: the number, or the failure's error number when it fails.
uint64_t ReadThrough(const RegKey& key, uint32_t* error) {
  uint32_t type = 0;
  Bytes data;
  platform::Result<> read = key.ReadValue(u"v", &type, &data);
  *error = read.error();
  return read.ok() ? Number(data) : 0;
}

class RegistryConnection : public ::testing::Test {
 protected:
  testing_support::ProgramRun Machine(const std::vector<std::string>& args) const {
    return testing_support::RunMachineTool(root.dir(), args);
  }
  fs::path Db() const { return root.dir() / "registry.db"; }

  testing_support::TempMachineRoot root;
};

}  // namespace

TEST_F(RegistryConnection, CallsReuseOneHeldConnection) {
  ASSERT_TRUE(Set(1));
  const uint64_t opened = ConnectionsOpened();
  RegKey key;
  ASSERT_TRUE(key.Open(Hive::kCurrentUser, kKey, platform::kKeyRead | platform::kKeyWrite).ok());
  for (uint64_t i = 2; i < 12; ++i) {
    ASSERT_TRUE(Set(i));
    EXPECT_EQ(Get(), i);
    uint32_t error = 0;
    EXPECT_EQ(ReadThrough(key, &error), i);
  }
  EXPECT_EQ(ConnectionsOpened(), opened);
}

TEST_F(RegistryConnection, AnotherProcessWriteIsSeenAtTheNextCall) {
  ASSERT_TRUE(Set(1));
  RegKey held;
  ASSERT_TRUE(held.Open(Hive::kCurrentUser, kKey, platform::kKeyRead).ok());
  uint32_t error = 0;
  ASSERT_EQ(ReadThrough(held, &error), 1u);

  ASSERT_EQ(Machine({"reg", "set", "HKCU", kKeyText, "v", "qword", "7"}).exit_code, 0);
  EXPECT_EQ(Get(), 7u);
  EXPECT_EQ(ReadThrough(held, &error), 7u);

  ASSERT_EQ(Machine({"reg", "delete", "HKCU", kKeyText, "v"}).exit_code, 0);
  EXPECT_EQ(Get(), 0u);
  ReadThrough(held, &error);
  EXPECT_EQ(error, platform::kErrorFileNotFound);

  // The key deleted and made again elsewhere is a new key: the held handle's is gone, a new open
  // finds the new one.
  ASSERT_EQ(Machine({"reg", "delete", "HKCU", kKeyText}).exit_code, 0);
  ASSERT_EQ(Machine({"reg", "set", "HKCU", kKeyText, "v", "qword", "9"}).exit_code, 0);
  ReadThrough(held, &error);
  EXPECT_EQ(error, platform::kErrorKeyDeleted);
  EXPECT_EQ(Get(), 9u);

  // And what this process writes, the next process reads.
  ASSERT_TRUE(Set(11));
  EXPECT_EQ(Machine({"reg", "get", "HKCU", kKeyText, "v"}).out, "11\n");
}

// The one-read get keeps the key's id between calls: it must still follow the file.
TEST_F(RegistryConnection, OneReadGetFollowsOtherProcessesAndKeysMadeAgain) {
  auto one_read = [](platform::WStringView key, platform::WStringView name, uint64_t* value) {
    uint32_t type = 0;
    Bytes data;
    platform::Result<> read = platform::RegGetValue(Hive::kCurrentUser, key, name, 0, &type, &data);
    *value = read.ok() ? Number(data) : 0;
    return read.error();
  };
  uint64_t value = 0;
  EXPECT_EQ(one_read(kKey, u"v", &value), platform::kErrorFileNotFound);  // no key yet
  ASSERT_TRUE(Set(1));
  ASSERT_EQ(one_read(kKey, u"v", &value), platform::kErrorSuccess);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(one_read(kKey, u"missing", &value), platform::kErrorFileNotFound);

  ASSERT_EQ(Machine({"reg", "set", "HKCU", kKeyText, "v", "qword", "7"}).exit_code, 0);
  ASSERT_EQ(one_read(kKey, u"v", &value), platform::kErrorSuccess);
  EXPECT_EQ(value, 7u);

  // Another process deletes the key and makes it again: the id kept for it is gone.
  ASSERT_EQ(Machine({"reg", "delete", "HKCU", kKeyText}).exit_code, 0);
  EXPECT_EQ(one_read(kKey, u"v", &value), platform::kErrorFileNotFound);
  ASSERT_EQ(Machine({"reg", "set", "HKCU", kKeyText, "v", "qword", "9"}).exit_code, 0);
  ASSERT_EQ(one_read(kKey, u"v", &value), platform::kErrorSuccess);
  EXPECT_EQ(value, 9u);

  // A rule that refuses reading, and the user's hive itself, which exists before any write.
  root.DescribeMachine({{"registry_deny", {{{"hive", "HKCU"}, {"key", kKeyText}, {"access", "read"}}}}});
  EXPECT_EQ(one_read(kKey, u"v", &value), platform::kErrorAccessDenied);
  EXPECT_EQ(one_read(u"", u"v", &value), platform::kErrorFileNotFound);
}

// A value read once is given again until something is committed to the file: by another thread's
// connection, another process, or a program that knows nothing of this registry but SQLite.
TEST_F(RegistryConnection, AValueReadAgainFollowsEveryWriterOfTheFile) {
  ASSERT_TRUE(Set(1));
  ASSERT_TRUE(Set(100, u"other"));
  auto write_through_sqlite = [&](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* why = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &why), SQLITE_OK) << (why ? why : "");
    sqlite3_free(why);
    sqlite3_close(db);
  };
  struct Writer {
    const char* what;
    std::function<void()> write;
    uint64_t expected;
  };
  const Writer writers[] = {
      {"another thread", [] { std::thread([] { ASSERT_TRUE(Set(2)); }).join(); }, 2},
      {"another process", [&] { ASSERT_EQ(Machine({"reg", "set", "HKCU", kKeyText, "v", "qword", "3"}).exit_code, 0); }, 3},
      {"plain SQLite", [&] { write_through_sqlite("UPDATE vals SET data = x'0400000000000000' WHERE folded = x'0076'"); }, 4},
      {"plain SQLite, the value removed", [&] { write_through_sqlite("DELETE FROM vals WHERE folded = x'0076'"); }, 0},
      {"another thread, the value back", [] { std::thread([] { ASSERT_TRUE(Set(5)); }).join(); }, 5},
      {"a write of another value", [] { std::thread([] { ASSERT_TRUE(Set(101, u"other")); }).join(); }, 5},
  };
  for (const Writer& writer : writers) {
    // Read twice, so that the second read is the one kept from the first.
    const uint64_t before = GetInOneRead();
    EXPECT_EQ(GetInOneRead(), before) << writer.what;
    writer.write();
    EXPECT_EQ(GetInOneRead(), writer.expected) << writer.what;
  }
  EXPECT_EQ(GetInOneRead(u"other"), 101u);
}

TEST_F(RegistryConnection, TwoRootsUsedInTurnKeepTheirOwnValues) {
  const fs::path first = root.dir();
  ASSERT_TRUE(Set(1));
  RegKey in_first;
  ASSERT_TRUE(in_first.Open(Hive::kCurrentUser, kKey, platform::kKeyRead).ok());
  testing_support::TempMachineRoot second;  // the process's root while it lives
  EXPECT_EQ(Get(), 0u);
  ASSERT_TRUE(Set(2));

  const uint64_t opened = ConnectionsOpened();
  for (int turn = 0; turn < 3; ++turn) {
    ::setenv("TESSARO_SYSROOT", first.c_str(), 1);
    EXPECT_EQ(Get(), 1u) << "turn " << turn;
    ASSERT_TRUE(Set(1));
    ::setenv("TESSARO_SYSROOT", second.dir().c_str(), 1);
    EXPECT_EQ(Get(), 2u) << "turn " << turn;
    // A handle stays in the root it was opened in.
    uint32_t error = 0;
    EXPECT_EQ(ReadThrough(in_first, &error), 1u) << "turn " << turn;
  }
  EXPECT_EQ(ConnectionsOpened(), opened);
}

TEST_F(RegistryConnection, AForkedChildOpensItsOwnConnection) {
  ASSERT_TRUE(Set(1));
  const uint64_t opened = ConnectionsOpened();
  auto child = testing_support::ChildProcess::Fork([&](int) {
    // The child starts with its parent's count: one more means it opened its own connection.
    if (Get() != 1 || !Set(2, u"from_child") || Get(u"from_child") != 2) return 1;
    return ConnectionsOpened() == opened + 1 ? 0 : 2;
  });
  ASSERT_TRUE(child);
  ASSERT_EQ(child->Wait(60000), 0);

  // The parent's own connection still works after the child closed its copies, and sees the
  // child's write.
  EXPECT_EQ(Get(u"from_child"), 2u);
  ASSERT_TRUE(Set(3));
  EXPECT_EQ(ConnectionsOpened(), opened);
  EXPECT_EQ(Machine({"reg", "get", "HKCU", kKeyText, "v"}).out, "3\n");
  EXPECT_EQ(Machine({"reg", "get", "HKCU", kKeyText, "from_child"}).out, "2\n");
}

TEST_F(RegistryConnection, ARegistryFileReplacedOrRemovedIsNoticed) {
  // A registry file made by another process in another root, complete once that process ended.
  testing_support::TempMachineRoot other;
  ASSERT_EQ(testing_support::RunMachineTool(other.dir(), {"reg", "set", "HKCU", kKeyText, "v", "qword", "5"}).exit_code, 0);
  ASSERT_TRUE(fs::exists(other.dir() / "registry.db"));
  ASSERT_FALSE(fs::exists(other.dir() / "registry.db-wal"));
  ::setenv("TESSARO_SYSROOT", root.dir().c_str(), 1);

  struct Case {
    const char* name;
    std::function<void()> change;
    uint64_t value_after;  // what a fresh get reads after the change
  };
  const Case cases[] = {
      {"removed", [&] { fs::remove(Db()); }, 0},
      {"removed with its journal",
       [&] {
         for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) fs::remove(root.dir() / file);
       },
       0},
      {"replaced", [&] { fs::copy_file(other.dir() / "registry.db", root.dir() / "incoming.db");
                         fs::rename(root.dir() / "incoming.db", Db()); },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Set(1));
    RegKey held;
    ASSERT_TRUE(held.Open(Hive::kCurrentUser, kKey, platform::kKeyRead).ok());
    const uint64_t opened = ConnectionsOpened();

    c.change();
    uint32_t error = 0;
    ReadThrough(held, &error);
    EXPECT_EQ(error, platform::kErrorKeyDeleted);  // its key went with the old file
    EXPECT_EQ(Get(), c.value_after);
    EXPECT_EQ(ConnectionsOpened(), opened + 1);

    // The new file takes writes, and another process reads them.
    ASSERT_TRUE(Set(c.value_after + 10));
    EXPECT_EQ(Get(), c.value_after + 10);
    EXPECT_EQ(Machine({"reg", "get", "HKCU", kKeyText, "v"}).out, std::to_string(c.value_after + 10) + "\n");
  }
}

// Under a hold on the machine's description the registry file is the one the hold first found, as
// the description is, and a replacement is seen once the hold ends. A forked child holds nothing.
TEST_F(RegistryConnection, AHoldKeepsTheRegistryFileItFirstFound) {
  testing_support::TempMachineRoot other;
  ASSERT_EQ(testing_support::RunMachineTool(other.dir(), {"reg", "set", "HKCU", kKeyText, "v", "qword", "5"}).exit_code, 0);
  ::setenv("TESSARO_SYSROOT", root.dir().c_str(), 1);
  ASSERT_TRUE(Set(1));
  {
    platform::MachineDescriptionHold hold;
    ASSERT_NE(platform::MachineDescriptionHoldSerial(), 0u);
    EXPECT_EQ(GetInOneRead(), 1u);
    auto child = testing_support::ChildProcess::Fork([&](int) {
      if (platform::MachineDescriptionHoldSerial() != 0) return 1;
      return GetInOneRead() == 1 && Set(2) && GetInOneRead() == 2 ? 0 : 2;
    });
    ASSERT_TRUE(child);
    ASSERT_EQ(child->Wait(60000), 0);
    EXPECT_EQ(GetInOneRead(), 2u) << "the child's write, to the same file";

    fs::copy_file(other.dir() / "registry.db", root.dir() / "incoming.db");
    fs::rename(root.dir() / "incoming.db", Db());
    EXPECT_EQ(GetInOneRead(), 2u) << "the file the hold found";
  }
  EXPECT_EQ(platform::MachineDescriptionHoldSerial(), 0u);
  EXPECT_EQ(GetInOneRead(), 5u);
  {
    // A new hold looks again.
    platform::MachineDescriptionHold hold;
    EXPECT_EQ(GetInOneRead(), 5u);
  }
}

TEST_F(RegistryConnection, ThreadsShareAHandleAndThePool) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  RegKey key;
  ASSERT_TRUE(key.Create(Hive::kCurrentUser, kKey, platform::kKeyRead | platform::kKeyWrite).ok());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const platform::WString name = platform::W("t" + std::to_string(t));
      for (uint64_t i = 0; i < kRounds; ++i) {
        const Bytes value = LittleEndian(i, 8);
        uint32_t type = 0;
        Bytes read;
        failures += !key.SetValue(name, platform::kRegQword, value.data(), 8).ok();
        failures += !key.ReadValue(name, &type, &read).ok() || read != value;
        failures += Get(name) != i;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(RegistryConnection, FailuresSayWhyInSQLitesWords) {
  // A database whose layout this program does not know.
  auto future_layout = [&] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  struct Case {
    const char* name;
    std::function<void()> make;  // registry.db as the case finds it
    std::string says;
  };
  const Case cases[] = {
      {"not a database", [&] { std::ofstream(Db(), std::ios::binary) << std::string(4096, 'x'); },
       "registry.db: file is not a database"},
      {"unknown layout", future_layout, "registry.db has layout 7, which this program does not know"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Db());
    c.make();
    RegKey key;
    platform::Result<> opened = key.Open(Hive::kCurrentUser, kKey, platform::kKeyRead);
    EXPECT_EQ(opened.error(), platform::kErrorRegistryIoFailed);
    EXPECT_NE(opened.context().find(c.says), std::string::npos) << opened;
    EXPECT_EQ(Get(), 0u);
    testing_support::ProgramRun tool = Machine({"reg", "get", "HKCU", kKeyText, "v"});
    EXPECT_NE(tool.exit_code, 0);
    EXPECT_NE(tool.err.find(c.says), std::string::npos) << tool.err;
  }
}
