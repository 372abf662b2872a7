/*
 * Checks that SaveShellLink and LoadShellLink round-trip a link through a JSON file under the
 * temporary machine root, and what each failure returns while the output is left alone. It also
 * checks that both refuse to work on a thread without COM, how ListShellLinks lists a folder, and
 * that ChangeNotify appends one record per call. The fixture initialises a single-threaded
 * apartment before each test and releases it after. A test that uninitialises must therefore
 * initialise again before it ends.
 */
#include "platform/shell/shell_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "platform/core/json_parse.h"
#include "platform/core/small_file.h"
#include "platform/shell/change_notify.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace shell = platform::shell;
using testing_support::TempMachineRoot;

namespace {

constexpr char16_t kDesktopFolder[] = u"C:\\Users\\tessaro\\Desktop";

class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(com::Succeeded(com::Initialize(com::Apartment::kSingleThreaded))); }
  void TearDown() override { com::Uninitialize(); }

  // The host directory behind kDesktopFolder. The Windows-style path maps onto the root's drive C
  // folder, so WriteDesktopFile can plant raw bytes where the shell functions will look.
  std::filesystem::path Desktop() const { return root_.DriveC() / "Users" / "tessaro" / "Desktop"; }
  void WriteDesktopFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Desktop() / name, std::ios::binary) << bytes;
  }

  TempMachineRoot root_;
};

}  // namespace

TEST_F(ShellLinkTest, SavedLinkReadsBackAndIsAFileOfTheDocumentedFormat) {
  const shell::ShellLink link{u"C:\\Program Files\\Quillon\\Tessaro\\Application\\TessaroLauncher.exe",
                              u"--from \"2\" --launch-proc-name \"Tessaro.exe\" ", u"", u"C:\\icons\\app.ico", 3};
  // A file name with non-ASCII characters. It is read back below through the host path, which
  // checks that the name survives the mapping unchanged.
  const WString path = WString(kDesktopFolder) + u"\\QuillonTessaro-畅玩手机游戏.lnk";
  ASSERT_EQ(shell::SaveShellLink(link, path), com::kOk);

  shell::ShellLink back;
  ASSERT_EQ(shell::LoadShellLink(path, &back), com::kOk);
  EXPECT_EQ(back.path, link.path);
  EXPECT_EQ(back.arguments, link.arguments);
  EXPECT_EQ(back.description, link.description);
  EXPECT_EQ(back.icon_location, link.icon_location);
  EXPECT_EQ(back.icon_index, 3);

  // Other programs (the admin tool, acceptance checks) read the file itself.
  auto bytes = ReadSmallFile(Desktop() / "QuillonTessaro-畅玩手机游戏.lnk");
  ASSERT_TRUE(bytes);
  nlohmann::json file = ParseJsonText(*bytes).value;
  EXPECT_EQ(file["format"], "tessaro-shell-link/1");
  EXPECT_EQ(file["path"], "C:\\Program Files\\Quillon\\Tessaro\\Application\\TessaroLauncher.exe");
  EXPECT_EQ(file["arguments"], "--from \"2\" --launch-proc-name \"Tessaro.exe\" ");
}

TEST_F(ShellLinkTest, UnsetArgumentsAndIconAreLeftOutAndAnOldLinkIsReplaced) {
  const WString path = WString(kDesktopFolder) + u"\\a.lnk";
  ASSERT_EQ(shell::SaveShellLink({u"C:\\old.exe", u"--old", u"old", u"C:\\old.ico", 1}, path), com::kOk);
  // The second save has empty arguments, description and icon. The checks show that an empty field
  // is left out of the file rather than written empty, and that the old link's values do not carry
  // over.
  ASSERT_EQ(shell::SaveShellLink({u"C:\\new.exe", u"", u"", u"", 0}, path), com::kOk);
  nlohmann::json file = ParseJsonText(*ReadSmallFile(Desktop() / "a.lnk")).value;
  EXPECT_FALSE(file.contains("arguments"));
  EXPECT_FALSE(file.contains("icon_location"));
  shell::ShellLink back;
  ASSERT_EQ(shell::LoadShellLink(path, &back), com::kOk);
  EXPECT_EQ(back.path, u"C:\\new.exe");
  EXPECT_EQ(back.arguments, u"");
  EXPECT_EQ(back.icon_location, u"");
}

TEST_F(ShellLinkTest, FailuresGiveTheirResults) {
  WriteDesktopFile("text.lnk", "not a link\n");
  WriteDesktopFile("other.lnk", R"({"format": "something-else", "path": "C:\\x.exe"})");
  WriteDesktopFile("badpath.lnk", R"({"format": "tessaro-shell-link/1", "path": 12})");
  std::filesystem::create_directory(Desktop() / "folder.lnk");
  struct Case {
    const char* what;
    WString path;
    com::HResult load;
  };
  const Case cases[] = {
      {"no file", WString(kDesktopFolder) + u"\\missing.lnk", static_cast<com::HResult>(0x80070002)},
      {"no folder", u"C:\\Nowhere\\missing.lnk", static_cast<com::HResult>(0x80070003)},
      {"plain text", WString(kDesktopFolder) + u"\\text.lnk", com::kFail},
      {"another format", WString(kDesktopFolder) + u"\\other.lnk", com::kFail},
      {"a path that is no text", WString(kDesktopFolder) + u"\\badpath.lnk", com::kFail},
      {"a folder", WString(kDesktopFolder) + u"\\folder.lnk", static_cast<com::HResult>(0x80070005)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the path is preset. It stays "untouched" after each failed load, which shows the output
    // is written only on success.
    shell::ShellLink link{u"untouched"};
    EXPECT_EQ(shell::LoadShellLink(c.path, &link), c.load);
    EXPECT_EQ(link.path, u"untouched");
  }
  // Saving meets the same missing folder, and the same directory at the link's name, that loading
  // did, and returns the same results.
  EXPECT_EQ(shell::SaveShellLink({u"C:\\x.exe"}, u"C:\\Nowhere\\x.lnk"), static_cast<com::HResult>(0x80070003));
  EXPECT_EQ(shell::SaveShellLink({u"C:\\x.exe"}, WString(kDesktopFolder) + u"\\folder.lnk"),
            static_cast<com::HResult>(0x80070005));
}

TEST_F(ShellLinkTest, WithoutComOnTheThreadNothingIsReadOrWritten) {
  const WString path = WString(kDesktopFolder) + u"\\a.lnk";
  ASSERT_EQ(shell::SaveShellLink({u"C:\\a.exe"}, path), com::kOk);
  com::Uninitialize();
  shell::ShellLink link;
  EXPECT_EQ(shell::SaveShellLink({u"C:\\b.exe"}, WString(kDesktopFolder) + u"\\b.lnk"), com::kNotInitialized);
  EXPECT_EQ(shell::LoadShellLink(path, &link), com::kNotInitialized);
  EXPECT_FALSE(std::filesystem::exists(Desktop() / "b.lnk"));
  // Restores the count that the fixture's TearDown uninitialises.
  com::Initialize(com::Apartment::kSingleThreaded);  // for TearDown
}

TEST_F(ShellLinkTest, ListsTheLinkFilesOfAFolderInNameOrder) {
  ASSERT_EQ(shell::SaveShellLink({u"C:\\b.exe"}, WString(kDesktopFolder) + u"\\b.lnk"), com::kOk);
  // The upper-case extension is still taken as a link file, while notes.txt is not. c.lnk is
  // listed although it cannot be parsed, and its link is empty.
  ASSERT_EQ(shell::SaveShellLink({u"C:\\a.exe"}, WString(kDesktopFolder) + u"\\A.LNK"), com::kOk);
  WriteDesktopFile("c.lnk", "not a link");
  WriteDesktopFile("notes.txt", "not listed");
  std::vector<shell::LinkFile> files = shell::ListShellLinks(kDesktopFolder);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, u"A.LNK");
  ASSERT_TRUE(files[0].link);
  EXPECT_EQ(files[0].link->path, u"C:\\a.exe");
  EXPECT_EQ(files[1].name, u"b.lnk");
  EXPECT_EQ(files[2].name, u"c.lnk");
  EXPECT_FALSE(files[2].link);
  // A folder that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(shell::ListShellLinks(u"C:\\Nowhere").empty());
}

TEST(ChangeNotify, RecordsEachNotificationInOrder) {
  TempMachineRoot root;
  EXPECT_TRUE(shell::RecordedChangeNotifications().empty());
  shell::ChangeNotify(shell::kShcneAssocChanged, shell::kShcnfDword | shell::kShcnfFlush);
  // Appends a line that is not JSON and an object whose event is text and which has no flags.
  // RecordedChangeNotifications skips both, so only the two real calls are counted.
  std::ofstream(shell::ChangeNotifyRecordPath(), std::ios::app) << "not json\n{\"event\": \"x\"}\n";
  shell::ChangeNotify(0x2, 0x5);
  std::vector<shell::ChangeNotification> recorded = shell::RecordedChangeNotifications();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].event, 0x08000000);
  // The recorded flags are kShcnfDword and kShcnfFlush combined with OR, 0x1003, stored as given.
  EXPECT_EQ(recorded[0].flags, 0x1003u);
  EXPECT_EQ(recorded[0].process_id, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(recorded[1].event, 0x2);
  EXPECT_EQ(recorded[1].flags, 0x5u);
}
