/*
 * Tests for the auto-continue install task: saving, reading and removing the task file, the Run
 * registry value that relaunches the launcher, and the event each operation logs. The fixture
 * gives each test a fresh machine root with the event log on and fixes the product instance and
 * install path. Its helpers write and read the task file directly. Params checks that a logged
 * event is an auto_continue_install event with exactly seven parameters. Expected builds those
 * seven for comparison, taking proc_name from the running executable's stem.
 */
#include "src/tool/auto_continue_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/core/host_path.h"
#include "tests/support/event_log.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;

namespace tool {

namespace fs = std::filesystem;
using namespace auto_continue;

}  // namespace tool

using testing_support::LoggedEvent;

namespace tool {

namespace {

constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";

class AutoContinue : public ::testing::Test {
 protected:
  AutoContinue() {
    base::MultiInst::Instance().Init(u"Tessaro");
    // The process's one instance keeps what other tests of the binary set.
    base::MultiInst::Instance().SetInstallPath(u"C:\\Program Files\\Quillon\\Tessaro");
    testing_support::EnableEventLog(root_);
  }

  // These are the task's Windows-style paths mapped to paths on this host inside the temp root;
  // the optional is dereferenced, so each test relies on the mapping existing.
  fs::path TaskFile() const { return *platform::ToHostPath(ContinueInstallTaskFile()); }
  fs::path TaskDir() const { return *platform::ToHostPath(ContinueInstallTaskDir()); }

  void WriteTaskFile(const std::string& text) const {
    fs::create_directories(TaskDir());
    // Binary mode writes the text byte for byte, with no line-ending translation.
    std::ofstream(TaskFile(), std::ios::binary) << text;
  }
  std::string ReadTaskFile() const {
    std::ifstream in(TaskFile(), std::ios::binary);
    // Reads the whole file; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static WString RunValue() {
    return base::reg::GetString(base::reg::Hive::kCurrentUser, kRunKey, kRunValueName, u"<none>");
  }

  // The event's parameters, checked to be exactly the seven of the event.
  static std::map<std::string, std::string> Params(const LoggedEvent& event) {
    EXPECT_EQ(event.event, "auto_continue_install");
    EXPECT_EQ(event.params.size(), 7u);
    return event.params;
  }
  static std::map<std::string, std::string> Expected(int action, int result, int count, int extra,
                                                     const std::string& from_source, const std::string& pkgname) {
    return {{"action", std::to_string(action)},
            {"result", std::to_string(result)},
            {"count", std::to_string(count)},
            {"extra_code", std::to_string(extra)},
            {"from_source", from_source},
            {"pkgname", pkgname},
            {"proc_name", base::WideToUtf8(base::GetExeStem())}};
  }

  testing_support::TempMachineRoot root_;
};

TEST_F(AutoContinue, SavedTaskIsCompactSortedJsonAndReadsBackEqual) {
  // Judged by the expected text, the fields are count 2, installer_param, display_name "" and
  // timestamp 0.
  const ContinueInstallTaskInfo saved{2, R"({"app_id":"com.a.b","channel_id":7})", "", 0};
  ASSERT_TRUE(SaveContinueInstallTaskInfo(saved));
  // Members are in sorted key order with no spaces, and installer_param is stored as an escaped
  // string, not as nested JSON.
  EXPECT_EQ(ReadTaskFile(),
            R"({"count":2,"display_name":"","installer_param":"{\"app_id\":\"com.a.b\",\"channel_id\":7}","timestamp":0})");

  std::optional<ContinueInstallTaskInfo> read = TryGetContinueInstallTaskInfo();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, saved);

  // There is one event for the save and one for the read; pkgname "com.a.b" is the app_id inside
  // installer_param.
  std::vector<LoggedEvent> events = testing_support::ReadEventLog();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(Params(events[0]), Expected(kActionSave, 1, 2, 0, saved.installer_param, "com.a.b"));
  EXPECT_EQ(Params(events[1]), Expected(kActionRead, 1, 2, 0, saved.installer_param, "com.a.b"));
}

TEST_F(AutoContinue, SaveStopsAtTheCountLimit) {
  struct Case {
    int32_t count;
    bool saved;
  } cases[] = {{INT_MIN, true}, {-1, true}, {0, true}, {2, true}, {3, false}, {4, false}, {INT_MAX, false}};
  for (const Case& c : cases) {
    // Each case starts with no task folder and no event log, so the single event read back is its
    // own.
    fs::remove_all(TaskDir());
    fs::remove(root_.dir() / "events.jsonl");
    EXPECT_EQ(SaveContinueInstallTaskInfo({c.count, "{}", "", 0}), c.saved) << c.count;
    EXPECT_EQ(fs::exists(TaskFile()), c.saved) << c.count;
    std::vector<LoggedEvent> events = testing_support::ReadEventLog();
    ASSERT_EQ(events.size(), 1u) << c.count;
    // A refused save reports result 1 as a written one does.
    EXPECT_EQ(Params(events[0]), Expected(kActionSave, 1, c.count, 0, "{}", "")) << c.count;
  }
}

TEST_F(AutoContinue, TaskFilesThatAreNotWholeTasksReadAsNone) {
  // Each text lacks a member, holds one of the wrong type, or holds a floating number out of range
  // for its member; all of them must read as none and log nothing.
  const char* texts[] = {
      "",
      "not json",
      "[]",
      R"({"count":1,"display_name":"","installer_param":"{}"})",
      R"({"display_name":"","installer_param":"{}","timestamp":0})",
      R"({"count":"1","display_name":"","installer_param":"{}","timestamp":0})",
      R"({"count":1,"display_name":"","installer_param":{},"timestamp":0})",
      R"({"count":1,"display_name":null,"installer_param":"{}","timestamp":0})",
      R"({"count":1,"display_name":"","installer_param":"{}","timestamp":"0"})",
      // Floating numbers their members cannot hold (found by fuzzing: converting them is undefined).
      R"({"count":1e300,"display_name":"","installer_param":"{}","timestamp":-1})",
      R"({"count":1,"display_name":"","installer_param":"{}","timestamp":-1.5e10})",
      R"({"count":2147483648.0,"display_name":"","installer_param":"{}","timestamp":0})",
  };
  for (const char* text : texts) {
    WriteTaskFile(text);
    // Each write replaces the last file, so every case is read on its own.
    EXPECT_FALSE(TryGetContinueInstallTaskInfo()) << text;
  }
  EXPECT_TRUE(testing_support::ReadEventLog().empty());
}

TEST_F(AutoContinue, NumberMembersTakeAnyNumberOrBoolean) {
  struct Case {
    const char* text;
    int32_t count;
    uint32_t timestamp;
  } cases[] = {
      {R"({"count":true,"display_name":"x","installer_param":"{}","timestamp":false})", 1, 0},
      {R"({"count":2.9,"display_name":"","installer_param":"{}","timestamp":17.5})", 2, 17},
      {R"({"count":-1,"display_name":"","installer_param":"{}","timestamp":4294967295,"extra":1})", -1, 4294967295u},
  };
  for (const Case& c : cases) {
    WriteTaskFile(c.text);
    std::optional<ContinueInstallTaskInfo> read = TryGetContinueInstallTaskInfo();
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->count, c.count) << c.text;
    EXPECT_EQ(read->timestamp, c.timestamp) << c.text;
  }
}

TEST_F(AutoContinue, NothingIsReadWithoutDataRootOrTaskFile) {
  EXPECT_FALSE(TryGetContinueInstallTaskInfo());  // no data root yet
  fs::create_directories(TaskDir());
  EXPECT_FALSE(TryGetContinueInstallTaskInfo());  // no file
  fs::create_directories(TaskFile());
  EXPECT_FALSE(TryGetContinueInstallTaskInfo());  // a folder in its place
  // A read that finds nothing logs no event.
  EXPECT_TRUE(testing_support::ReadEventLog().empty());
}

TEST_F(AutoContinue, SaveFailuresAreReportedAndKeepThePreviousTask) {
  // A file where the task folder belongs: the file can't be written; no event.
  const fs::path data_root = TaskDir().parent_path();
  fs::create_directories(data_root);
  // Streaming to the TaskDir path creates a plain file with the folder's name, so the save cannot
  // create the folder it needs.
  std::ofstream(TaskDir()) << "x";
  EXPECT_FALSE(SaveContinueInstallTaskInfo({1, "{}", "", 0}));
  EXPECT_TRUE(fs::is_regular_file(TaskDir()));
  EXPECT_TRUE(testing_support::ReadEventLog().empty());
  fs::remove(TaskDir());

  // A record that can't be written as JSON text (not UTF-8): result 0, and the task saved before
  // stays whole.
  ASSERT_TRUE(SaveContinueInstallTaskInfo({1, R"({"app_id":"keep"})", "", 0}));
  const std::string before = ReadTaskFile();
  // The save fails before replacing the file, so `before` still matches and the read still gives
  // the first task's installer_param.
  EXPECT_FALSE(SaveContinueInstallTaskInfo({2, "\xff\xfe", "", 0}));
  EXPECT_EQ(ReadTaskFile(), before);
  ASSERT_TRUE(TryGetContinueInstallTaskInfo());
  EXPECT_EQ(TryGetContinueInstallTaskInfo()->installer_param, R"({"app_id":"keep"})");

  // A data root on a drive the machine lacks: result 2.
  ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kLocalMachine, kProductKey, u"TessaroData", u"Q:\\TessaroData"));
  EXPECT_FALSE(SaveContinueInstallTaskInfo({1, "{}", "", 0}));

  std::vector<LoggedEvent> events = testing_support::ReadEventLog();
  // The events are the good save, the refused unencodable save (action 2, result 0, count 2), the
  // two reads (action 3), and the save on the missing drive. The blocked folder logged nothing.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(Params(events[0]), Expected(kActionSave, 1, 1, 0, R"({"app_id":"keep"})", "keep"));
  EXPECT_EQ(events[1].params.at("action"), "2");
  EXPECT_EQ(events[1].params.at("result"), "0");
  EXPECT_EQ(events[1].params.at("count"), "2");
  EXPECT_EQ(events[2].params.at("action"), "3");
  EXPECT_EQ(events[3].params.at("action"), "3");
  EXPECT_EQ(Params(events[4]), Expected(kActionSave, 2, 1, 0, "{}", ""));
}

TEST_F(AutoContinue, RunValueStartsTheLauncherWithTheContinueOptions) {
  ASSERT_TRUE(SetContinueInstallRunKey());
  // The value quotes the launcher under the install path's Application folder, then passes
  // --auto-continue-install "1", --from "9" and --launch-proc-name with the installer's name,
  // ending in a space. Setting it logs no event.
  EXPECT_EQ(RunValue(),
            u"\"C:\\Program Files\\Quillon\\Tessaro\\Application\\TessaroLauncher.exe\" --auto-continue-install \"1\" "
            u"--from \"9\" --launch-proc-name \"TessaroInstaller.exe\" ");
  EXPECT_TRUE(testing_support::ReadEventLog().empty());
}

TEST_F(AutoContinue, RemoveDeletesTheRunValueAndTheFile) {
  ASSERT_TRUE(SetContinueInstallRunKey());
  ASSERT_TRUE(SaveContinueInstallTaskInfo({1, R"({"app_id":"com.x"})", "", 0}));
  // The remove's event takes its own arguments, not the saved task's: from_source and pkgname
  // "com.y" from the text, count 2, extra code 1 and result 0. The first event is the save.
  RemoveContinueInstallTask(R"({"app_id":"com.y"})", 2, 1);
  EXPECT_EQ(RunValue(), u"<none>");
  EXPECT_FALSE(fs::exists(TaskFile()));
  std::vector<LoggedEvent> events = testing_support::ReadEventLog();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(Params(events[1]), Expected(kActionRemove, 0, 2, 1, R"({"app_id":"com.y"})", "com.y"));
}

TEST_F(AutoContinue, RemoveWithoutTaskFileOnlyDeletesTheRunValue) {
  // No data root, then a data root without the file: no event either way.
  for (bool with_root : {false, true}) {
    if (with_root) fs::create_directories(TaskDir());
    ASSERT_TRUE(SetContinueInstallRunKey());
    RemoveContinueInstallTask("{}", 1, 0);
    EXPECT_EQ(RunValue(), u"<none>") << with_root;
  }
  EXPECT_TRUE(testing_support::ReadEventLog().empty());
}

TEST_F(AutoContinue, AFileThatCantBeDeletedIsReportedWithItsError) {
  // A folder at the file's path can't be removed as a file, so the event carries result 5 with the
  // remove's count and extra code.
  fs::create_directories(TaskFile());  // a folder is not deleted as a file
  RemoveContinueInstallTask("{}", 1, 0);
  std::vector<LoggedEvent> events = testing_support::ReadEventLog();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Params(events[0]), Expected(kActionRemove, 5, 1, 0, "{}", ""));
}

TEST_F(AutoContinue, EventPackageNameIsTheStringAppIdOfTheText) {
  struct Case {
    std::string from_source;
    std::string pkgname;
  } cases[] = {
      {R"({"app_id":"com.a","x":[1]})", "com.a"},
      {R"({"app_id":""})", ""},
      {R"({"app_id":5})", ""},
      {R"({"app_id":null})", ""},
      {R"({"appid":"com.a"})", ""},
      {R"(["app_id"])", ""},
      {"not json", ""},
      {"", ""},
  };
  // report is called directly with action 4, result 7, count 9 and extra code 3. Only a JSON
  // object whose app_id is a string yields a pkgname; every other text yields "".
  for (const Case& c : cases) report(4, 7, c.from_source, 9, 3);
  std::vector<LoggedEvent> events = testing_support::ReadEventLog();
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(Params(events[i]), Expected(4, 7, 9, 3, cases[i].from_source, cases[i].pkgname)) << cases[i].from_source;
  }
}

}  // namespace

}  // namespace tool
