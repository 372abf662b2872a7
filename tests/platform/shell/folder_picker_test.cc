// The folder picker: the recorder's queued answers where no desktop session asks, and zenity's
// answer mapped through the drive table where one does (a stand-in zenity on PATH plays the user).
#include "platform/shell/folder_picker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine_root.h"

namespace {

using testing_support::ScopedEnv;

TEST(FolderPicker, QueuedAnswersAreTakenInOrderThenPicksAreCancelled) {
  testing_support::TempMachineRoot root;
  ScopedEnv no_display("DISPLAY", std::nullopt);
  ASSERT_TRUE(platform::QueueFolderPickerAnswers({"D:\\Games", std::nullopt, "E:\\"}).ok());
  EXPECT_EQ(platform::BrowseForFolder(7), u"D:\\Games");
  EXPECT_EQ(platform::BrowseForFolder(7), std::nullopt);  // a queued cancel
  EXPECT_EQ(platform::BrowseForFolder(7), u"E:\\");
  EXPECT_EQ(platform::BrowseForFolder(7), std::nullopt);  // nothing queued, nobody to ask
  const platform::FolderPickerRecord record = platform::ReadFolderPickerRecord();
  EXPECT_EQ(record.asked, 3);
  EXPECT_TRUE(record.answers.empty());
}

TEST(FolderPicker, TheAdminToolQueuesAndShowsAnswers) {
  testing_support::TempMachineRoot root;
  ASSERT_EQ(testing_support::RunMachineTool(root.dir(), {"folder-picker", "set", "D:\\Games", "F:\\"}).exit_code, 0);
  ASSERT_EQ(platform::BrowseForFolder(0), u"D:\\Games");
  const auto shown = testing_support::RunMachineTool(root.dir(), {"folder-picker", "show"});
  EXPECT_EQ(shown.out, "asked 1\nanswer F:\\\n");
  ASSERT_EQ(testing_support::RunMachineTool(root.dir(), {"folder-picker", "cancel"}).exit_code, 0);
  EXPECT_EQ(platform::BrowseForFolder(0), std::nullopt);
  EXPECT_NE(testing_support::RunMachineTool(root.dir(), {"folder-picker", "bogus"}).exit_code, 0);
}

// zenity's directory dialog, played by a script that answers what the test says.
TEST(FolderPicker, ADesktopSessionAsksZenityAndMapsTheFolderToItsDrive) {
  testing_support::TempMachineRoot root;
  const std::filesystem::path drive_d = root.dir() / "drives" / "D";
  std::filesystem::create_directories(drive_d / "Games");
  root.DescribeMachine({{"drives", {{"D", {{"path", "drives/D"}}}}}});
  const std::filesystem::path bin = root.dir() / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path outside = root.dir() / "outside";
  // Printed at once: a reader that stopped part-way would take a folder the user never chose.
  const std::filesystem::path long_answer = root.dir() / "long-answer";
  std::ofstream(long_answer) << (drive_d / std::string(5000, 'a')).string() << "\n";
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::u16string> want;
  } cases[] = {
      {"a folder on drive D", "echo '" + (drive_d / "Games").string() + "'", u"D:\\Games"},
      {"a folder on no drive", "echo '" + outside.string() + "'", std::u16string(outside.u16string())},
      {"cancelled", "exit 1", std::nullopt},
      {"an answer that is no path", "echo 'not a path'", std::nullopt},
      {"an answer longer than a path can be", "cat '" + long_answer.string() + "'", std::nullopt},
  };
  ScopedEnv display("DISPLAY", ":99");
  root.SetSettings({{"folder_picker_tool", (bin / "zenity").string()}, {"desktop_tools", true}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream script(bin / "zenity");
      script << "#!/bin/sh\n" << c.script << "\n";
    }
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    EXPECT_EQ(platform::BrowseForFolder(0), c.want);
  }
  // Queued answers still come first.
  ASSERT_TRUE(platform::QueueFolderPickerAnswers({"E:\\"}).ok());
  EXPECT_EQ(platform::BrowseForFolder(0), u"E:\\");
}

// The dialog runs with the installer's rights: a program another account could change, one named
// by no full path, or one on a PATH the installer was handed, is never started; nor is any with the
// desktop's tools off. The pick is then cancelled.
TEST(FolderPicker, OnlyATrustedDialogProgramIsAsked) {
  testing_support::TempMachineRoot root;
  const std::filesystem::path bin = root.dir() / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path ran = root.dir() / "ran";
  auto dialog = [&](const char* name, std::filesystem::perms perms) {
    const std::filesystem::path path = bin / name;
    std::ofstream(path) << "#!/bin/sh\ntouch '" << ran.string() << "'\necho '" << root.dir().string() << "'\n";
    std::filesystem::permissions(path, perms);
    return path.string();
  };
  const std::string trusted = dialog("zenity", std::filesystem::perms::owner_all);
  const std::string writable =
      dialog("writable", std::filesystem::perms::owner_all | std::filesystem::perms::group_write);
  struct Case {
    const char* what;
    nlohmann::json settings;
  } cases[] = {
      {"writable by others", {{"folder_picker_tool", writable}, {"desktop_tools", true}}},
      {"missing", {{"folder_picker_tool", (bin / "none").string()}, {"desktop_tools", true}}},
      {"a relative name", {{"folder_picker_tool", "zenity"}, {"desktop_tools", true}}},
      {"desktop tools off", {{"folder_picker_tool", trusted}, {"desktop_tools", false}}},
  };
  ScopedEnv display("DISPLAY", ":99");
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root.SetSettings(c.settings);
    EXPECT_EQ(platform::BrowseForFolder(0), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(ran));
  }
  // The same program, trusted and named, is asked.
  root.SetSettings({{"folder_picker_tool", trusted}, {"desktop_tools", true}});
  EXPECT_EQ(platform::BrowseForFolder(0), std::u16string(root.dir().u16string()));
  EXPECT_TRUE(std::filesystem::exists(ran));
}

}  // namespace
