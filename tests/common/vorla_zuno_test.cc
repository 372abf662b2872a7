/*
 * Tests the VorlaZuno identity functions and the VorlaSdk loader under them, plus JsonEscape,
 * MapToJsonText and the channel factory. The fixture copies a test library into drive C of a
 * temporary machine root; vorla.json scripts the library's answers, and vorla-calls.jsonl records
 * each call as one JSON object per line. Tests that rely on VorlaZuno's process-wide library and
 * identity return early when RanInOwnProcess() is true. The loader tests check VorlaSdk's result
 * codes and which owners and modes let a library load.
 */
#include "common/vorla_zuno.h"

#include <dlfcn.h>
#include <netlink/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/zuno_channel.h"
#include "platform/core/machine_root.h"
#include "probe/machine_guid.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace common {

namespace fs = std::filesystem;
using namespace vorla_zuno;

}  // namespace common

using testing::MatchesRegex;
using testing_support::TempMachineRoot;

namespace common {

namespace {

// The key every recorded call is expected to carry when the settings give none; KeyFromTheSettings
// shows the settings replacing it.
constexpr const char* kDefaultAppKey = "TSO3AL8JCF46AY3W";

// The library in the executable's Windows folder: C:\ for this test program, which lives outside
// the machine root.
class IdentityLibrary : public testing::Test {
 protected:
  fs::path Folder() const { return root_.DriveC(); }
  void Install() const { fs::copy_file(testing_support::BinPath("vorla.dll"), Folder() / "vorla.dll"); }
  void Script(const nlohmann::json& script) const { std::ofstream(Folder() / "vorla.json") << script.dump(); }
  // One JSON object is parsed per line; a missing calls file gives an empty list.
  std::vector<nlohmann::json> Calls() const {
    std::vector<nlohmann::json> calls;
    std::ifstream in(Folder() / "vorla-calls.jsonl");
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
  }
  // StartCall is the record an "a1" call leaves: the key, the settings text and the flag.
  static nlohmann::json StartCall(const std::string& settings, int flag) {
    return {{"call", "a1"}, {"key", kDefaultAppKey}, {"settings", settings}, {"flag", flag}};
  }
  // QueryCall is the record of a "b" query, with a buffer size of 70.
  static nlohmann::json QueryCall() { return {{"call", "b"}, {"key", kDefaultAppKey}, {"size", 70}}; }

  TempMachineRoot root_;
};

TEST_F(IdentityLibrary, MissingLibraryIsTriedAgainOnEveryCall) {
  if (testing_support::RanInOwnProcess()) return;  // the process's one library and identity
  // With no library yet, GetVorlaId gives "" and Init fails, and neither result is remembered.
  EXPECT_EQ(VorlaZuno::GetVorlaId(), "");
  EXPECT_FALSE(VorlaZuno::Init());
  Install();
  // Right after Install, the next call loads the library, so a missing library is tried again on
  // every call.
  const std::string id = VorlaZuno::GetVorlaId();
  // Exactly 40 lowercase hexadecimal characters.
  EXPECT_THAT(id, MatchesRegex("[0-9a-f]{40}"));
  EXPECT_TRUE(VorlaZuno::Init());
  EXPECT_FALSE(VorlaZuno::isZuno());
  EXPECT_EQ(VorlaZuno::GetZuno40(), id);
  EXPECT_EQ(VorlaZuno::GetZuno32(), base::vezk_guid::GetMachineGuid());
}

TEST_F(IdentityLibrary, FirstStartFailsSecondStartsWithoutSettings) {
  if (testing_support::RanInOwnProcess()) return;  // the process's one library and identity
  Install();
  // These are the scripted results for successive "a1" calls. The first start, with the GUID
  // settings and flag 1, gets 6; the fallback start, with empty settings and flag 0, gets 0.
  Script({{"a1", {6, 0}}});
  EXPECT_TRUE(VorlaZuno::Init());
  // The second Init records no new call, so a successful start is kept.
  EXPECT_TRUE(VorlaZuno::Init());
  const std::string guid_settings = "{\"GUID\":\"" + base::vezk_guid::GetMachineGuid() + "\"}";
  EXPECT_EQ(Calls(), (std::vector<nlohmann::json>{StartCall(guid_settings, 1), StartCall("", 0)}));
}

TEST_F(IdentityLibrary, StartThatAlwaysFailsTriesBothStartsPerCall) {
  if (testing_support::RanInOwnProcess()) return;  // the process's one library and identity
  Install();
  Script({{"a1", {6}}});
  EXPECT_EQ(VorlaZuno::GetVorlaId(), "");
  EXPECT_EQ(VorlaZuno::GetZuno40(), "");
  // The last scripted result repeats. Each of the two calls tries both starts and never queries: 2
  // × 2 = 4 recorded calls.
  EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(IdentityLibrary, EmptyRecordIsAskedForAgainThenKept) {
  if (testing_support::RanInOwnProcess()) return;  // the process's one library and identity
  Install();
  // The first answer is empty, so it is returned but not kept. The second is kept, so the third is
  // never asked for, leaving one start and two queries.
  Script({{"b", {{{"id", ""}}, {{"id", "SECOND-ANSWER"}}, {{"id", "THIRD"}}}}});
  EXPECT_EQ(VorlaZuno::GetVorlaId(), "");
  EXPECT_EQ(VorlaZuno::GetVorlaId(), "SECOND-ANSWER");
  EXPECT_EQ(VorlaZuno::GetVorlaId(), "SECOND-ANSWER");
  std::vector<nlohmann::json> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], QueryCall());
  EXPECT_EQ(calls[2], QueryCall());
}

TEST_F(IdentityLibrary, FailingQueryLeavesTheIdentityEmpty) {
  if (testing_support::RanInOwnProcess()) return;  // the process's one library and identity
  Install();
  // With a nonzero result the id in the answer is ignored and nothing is kept, so the next call
  // asks again.
  Script({{"b", {{{"result", 3}, {"id", "IGNORED"}}, {{"id", "LATER"}}}}});
  EXPECT_EQ(VorlaZuno::GetVorlaId(), "");
  EXPECT_EQ(VorlaZuno::GetVorlaId(), "LATER");
}

TEST_F(IdentityLibrary, RecordWithoutZeroByteEndsAtItsSize) {
  if (testing_support::RanInOwnProcess()) return;  // the process's one library and identity
  Install();
  // 70 characters fill the whole buffer and leave no zero byte; the identity still ends at the
  // buffer's size.
  const std::string full(70, 'Z');
  Script({{"b", {{{"id", full}}}}});
  EXPECT_EQ(VorlaZuno::GetVorlaId(), full);
}

TEST_F(IdentityLibrary, LoadAndStartCodes) {
  VorlaSdk sdk;
  // With no folder, a folder without the file, and a file that is not a library, Load returns
  // three different codes. A folder given as "C:" without a backslash is also accepted.
  EXPECT_EQ(sdk.Load(std::nullopt), VorlaSdk::kNoFolder);
  EXPECT_EQ(sdk.Load(u"C:\\"), VorlaSdk::kNoLibraryFile);
  std::ofstream(Folder() / "vorla.dll") << "not a library";
  EXPECT_EQ(sdk.Load(u"C:"), VorlaSdk::kLoadFailed);
  fs::remove(Folder() / "vorla.dll");

  // A library without the start entry.
  Dl_info info{};
  // dladdr finds the shared object that holds nl_socket_alloc, a real library with no start entry;
  // copied in as vorla.dll, it gives kNoStartEntry.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::nl_socket_alloc), &info), 0);
  fs::copy_file(info.dli_fname, Folder() / "vorla.dll");
  EXPECT_EQ(sdk.Start({}, 1, u"C:\\"), VorlaSdk::kNoStartEntry);
}

TEST_F(IdentityLibrary, KeyFromTheSettings) {
  Install();
  Script(nlohmann::json::object());
  root_.SetSettings({{"vorla_app_key", "not a good key"}});
  VorlaSdk sdk;
  // A key in the settings that is not accepted makes Start fail. A valid 16-character key succeeds
  // and is the key the library receives.
  EXPECT_EQ(sdk.Start({}, 1, u""), VorlaSdk::kStartFailed);
  root_.SetSettings({{"vorla_app_key", "ABCDEFGHIJ012345"}});
  EXPECT_EQ(sdk.Start({}, 1, u""), VorlaSdk::kOk);
  EXPECT_EQ(Calls().back().value("key", ""), "ABCDEFGHIJ012345");
}

// Code is loaded only when nobody untrusted can change the library or a folder on the way to it.
// With root's rights only root is trusted, whatever the machine says of the process's rights: the
// desktop user's library, or root's in the desktop user's machine, would run the user's code as root.
TEST_F(IdentityLibrary, LibraryOthersCouldChangeIsNotLoaded) {
  // Handing files to other owners with chown needs an effective uid of 0.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* name;
    bool elevated;
    mode_t file_mode;
    mode_t folder_mode;
    uid_t file_owner;
    uid_t desktop_user;  // the machine root's owner
    bool loads;
  } cases[] = {
      {"root's library, elevated", true, 0755, 0755, 0, 0, true},
      {"library anyone may write", true, 0777, 0755, 0, 0, false},
      {"library its group may write", true, 0775, 0755, 0, 0, false},
      {"folder anyone may write", true, 0755, 0777, 0, 0, false},
      {"another user's library, elevated", true, 0755, 0755, kOtherUser, kOtherUser, false},
      {"the desktop user's library, not elevated", false, 0755, 0755, kOtherUser, kOtherUser, false},
      {"another user's library, not elevated", false, 0755, 0755, kOtherUser, 0, false},
      {"root's library in the desktop user's machine, not elevated", false, 0755, 0755, 0, kOtherUser, false},
      {"root's library in root's machine, not elevated", false, 0755, 0755, 0, 0, true},
  };
  // Each case gets its own machine root. The root directory's owner plays the desktop user, and
  // the file's owner and modes follow the case.
  for (const Case& c : cases) {
    TempMachineRoot root;
    root.DescribeMachine({{"elevated", c.elevated}});
    const fs::path folder = root.DriveC() / "Program";
    fs::create_directories(folder);
    fs::copy_file(testing_support::BinPath("vorla.dll"), folder / "vorla.dll");
    ASSERT_EQ(::chown((folder / "vorla.dll").c_str(), c.file_owner, 0), 0);
    ASSERT_EQ(::chmod((folder / "vorla.dll").c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chown(root.dir().c_str(), c.desktop_user, 0), 0);
    VorlaSdk sdk;
    // Every refused library gives kLoadFailed, the same code as a broken file.
    EXPECT_EQ(sdk.Load(u"C:\\Program"), c.loads ? VorlaSdk::kOk : VorlaSdk::kLoadFailed) << c.name;
    // The root directory goes back to root's ownership before the next case.
    ASSERT_EQ(::chown(root.dir().c_str(), 0, 0), 0);
  }
}

// vorla.dll in C: is a link to a library in a folder anyone may write. The check follows the link
// and judges the target's folder, so the load is refused.
TEST_F(IdentityLibrary, LinkToAWritableFolderIsFollowedAndRefused) {
  const fs::path open_folder = root_.dir() / "open";
  fs::create_directories(open_folder);
  fs::copy_file(testing_support::BinPath("vorla.dll"), open_folder / "vorla.dll");
  ::chmod(open_folder.c_str(), 0777);
  fs::create_symlink(open_folder / "vorla.dll", Folder() / "vorla.dll");
  VorlaSdk sdk;
  EXPECT_EQ(sdk.Load(u"C:\\"), VorlaSdk::kLoadFailed);
}

TEST(JsonEscape, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain 0123 text", "plain 0123 text"},
      {"tab\there\x01", "tab\\there\\u0001"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\b\f\n\r", "\\b\\f\\n\\r"},
      {"\x1f", "\\u001F"},
      {"中文\x7f", "中文\x7f"},
      // Rebuilt up to the first zero byte once something needs escaping.
      {std::string("a\tb\0c", 5), "a\\tb"},
      {std::string("ab\0c", 4), std::string("ab\0c", 4)},
  };
  // A zero byte survives only when nothing needed escaping. Once an escape occurs, the output
  // stops at the first zero byte, so "a\tb\0c" gives "a\\tb".
  for (const Case& c : cases) EXPECT_EQ(JsonEscape(c.in), c.want) << c.in;
}

TEST(MapToJsonText, KeysInOrderValuesEscaped) {
  // An empty map gives "{}". Keys come out sorted, so "b" given first still follows "a", and
  // values are escaped the same way as by JsonEscape.
  EXPECT_EQ(MapToJsonText({}), "{}");
  EXPECT_EQ(MapToJsonText({{"GUID", "0123456789abcdef0123456789abcdef"}}), R"({"GUID":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(MapToJsonText({{"b", "x\ty"}, {"a", "1"}}), R"({"a":"1","b":"x\ty"})");
}

TEST(ZunoChannel, CreatorsByIdIgnoringLetterCase) {
  struct Case {
    const char* id;
    bool made;
    int kind;
    const char* name;
  } cases[] = {
      {"Quillon", true, 1, "Quillon"}, {"QUILLON", true, 1, "Quillon"}, {"quillon", true, 1, "Quillon"},
      {"360", true, 0, "360"},         {"", false, 0, ""},              {"Quillon ", false, 0, ""},
  };
  // Ids match ignoring letter case but not surrounding spaces; an empty or unknown id gives a null
  // channel.
  for (const Case& c : cases) {
    std::shared_ptr<sdk_channel::ZunoChannelInterface> channel = sdk_channel::ZunoChannelInterface::createInterfaceFromId(c.id);
    ASSERT_EQ(channel != nullptr, c.made) << c.id;
    if (!channel) continue;
    EXPECT_EQ(channel->GetChannelInfo().kind, c.kind) << c.id;
    EXPECT_EQ(channel->GetChannelName(), c.name) << c.id;
  }
  sdk_channel::ZunoChannelInterface* instance = sdk_channel::ZunoChannelInterface::GetInstance();
  EXPECT_EQ(instance->GetChannelName(), "Quillon");
  EXPECT_EQ(instance->GetChannelInfo().channel, "");
  // The shared instance reads its channel from GetChannelParams() on every call, so setting or
  // resetting the parameter shows up at once.
  GetChannelParams().channel = "beta";
  EXPECT_EQ(instance->GetChannelInfo().channel, "beta");
  GetChannelParams().channel.reset();
  EXPECT_EQ(instance->GetChannelInfo().channel, "");
}

}  // namespace

}  // namespace common
