/*
 * Checks that launcher shortcuts land on the desktop and in the Start menu, each pointing at the
 * launcher with its own --from value. The desktop name follows the client type, while the
 * Start-menu name does not. A file at the link's name that is not the product's own is left alone,
 * and the link goes to a renamed file instead. The desktop mark is set only when a desktop link is
 * made. The fixture adds helpers over ShortcutMachine that read the remembered name and the mark
 * from the registry, plant links and read file bytes.
 */
#include "src/impl/launcher_shortcuts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/registry_records.h"
#include "platform/core/small_file.h"
#include "tests/impl/shortcut_test_support.h"

namespace impl {

using impl_test::kDesktop;
using impl_test::kLauncher;
using impl_test::kPrograms;
using platform::WString;
using platform::WStringView;
namespace shell = platform::shell;

namespace {

// Base name of the link without extension; the desktop uses it for every client type here except
// 4, and the Start menu uses it in every case.
constexpr char16_t kDefaultName[] = u"QuillonTessaro-畅玩手机游戏";
// Name the link takes when a file that is not the product's own already sits at the default name.
constexpr char16_t kRenamed[] = u"QuillonTessaro-畅玩手机游戏-手机版.lnk";

class LauncherShortcuts : public impl_test::ShortcutMachine {
 protected:
  // Reads LastLnk from the Values subkey of the product's environment key in the current-user
  // hive; an absent value reads as the empty string, which the Start-menu test relies on.
  static WString LastLinkName() {
    return base::reg::GetString(base::reg::Hive::kCurrentUser, base::MultiInst::Instance().GetEnvKey() + u"\\Values",
                                u"LastLnk", u"");
  }
  static bool MarkSet() { return base::RegistryMark(kDesktopLinkMark).IsSet(); }
  // Plants a link at folder\name pointing at target with the argument --theirs; an assertion
  // failure here returns from this helper only.
  static void PutLink(WStringView folder, WStringView name, WStringView target) {
    ASSERT_EQ(shell::SaveShellLink({WString(target), u"--theirs"}, WString(folder) + u"\\" + WString(name)),
              platform::com::kOk);
  }
  static std::string Bytes(WStringView folder, WStringView name) {
    return platform::ReadSmallFile(HostFile(folder, name)).value_or("<none>");
  }
};

}  // namespace

TEST_F(LauncherShortcuts, DesktopAndStartMenuLinksStartTheLauncher) {
  struct Case {
    std::optional<int32_t> client_type;
    WString desktop_name;
  };
  // No client type and type 2 both give the default desktop name; type 4 names the desktop link
  // differently.
  const Case cases[] = {{std::nullopt, kDefaultName}, {2, kDefaultName}, {4, u"Lumora：小游戏盒子"}};
  for (const Case& c : cases) {
    // -1 marks the case with no client type in the trace.
    SCOPED_TRACE(c.client_type.value_or(-1));
    testing_support::TempMachineRoot root;  // each case on a machine of its own
    root.DescribeMachine({{"elevated", true}});
    if (c.client_type) SetClientType(*c.client_type);
    std::filesystem::remove_all(root.DriveC() / "Users" / "tessaro" / "Desktop");  // made when missing

    // The desktop link carries --from "2" and the Start-menu link carries --from "4", as the
    // argument checks below show.
    CreateDesktopShortcutOnce();
    EXPECT_TRUE(CreateLauncherShortcut(CreateStartMenuShortcut, kFromStartMenuLink));

    std::optional<shell::ShellLink> desktop = LinkAt(kDesktop, c.desktop_name + u".lnk");
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->path, kLauncher);
    // The trailing space belongs to the expected arguments.
    EXPECT_EQ(desktop->arguments, u"--from \"2\" --launch-proc-name \"Tessaro.exe\" ");
    EXPECT_EQ(desktop->description, u"");
    EXPECT_EQ(desktop->icon_location, u"");
    // The remembered name is the desktop link's name without ".lnk", so it follows the brand.
    EXPECT_EQ(LastLinkName(), c.desktop_name);
    EXPECT_TRUE(MarkSet());

    // The Start-menu link keeps the default name whatever the brand.
    std::optional<shell::ShellLink> programs = LinkAt(kPrograms, WString(kDefaultName) + u".lnk");
    ASSERT_TRUE(programs);
    EXPECT_EQ(programs->path, kLauncher);
    EXPECT_EQ(programs->arguments, u"--from \"4\" --launch-proc-name \"Tessaro.exe\" ");
    // One link per folder: no renamed copy is made when the default name is free.
    EXPECT_EQ(shell::ListShellLinks(kDesktop).size(), 1u);
    EXPECT_EQ(shell::ListShellLinks(kPrograms).size(), 1u);
  }
}

TEST_F(LauncherShortcuts, ASameNameFileOfAnotherProgramIsKept) {
  const WString name = WString(kDefaultName) + u".lnk";
  struct Case {
    const char* what;
    std::function<void(WStringView folder)> seed;
    bool kept;  // the file at the name stays; the link goes to the renamed one
  };
  // Only a link to TessaroLauncher.exe counts as the product's own, whatever its folder; a target
  // in a folder named tessaro that runs another program is foreign.
  const Case cases[] = {
      {"a link to another program", [&](WStringView f) { PutLink(f, name, u"C:\\Games\\Other\\other.exe"); }, true},
      {"another program's link and an older renamed file",
       [&](WStringView f) {
         PutLink(f, name, u"C:\\Games\\Other\\other.exe");
         // A stale file at the renamed name must not stop the link from being written there.
         std::ofstream(HostFile(f, kRenamed)) << "older";
       },
       true},
      {"a file that is no link", [&](WStringView f) { std::ofstream(HostFile(f, name)) << "a note"; }, true},
      {"a link whose target names the product in other letters",
       [&](WStringView f) { PutLink(f, name, u"C:\\tessaro\\other.exe"); }, true},
      {"the product's own link", [&](WStringView f) { PutLink(f, name, u"D:\\Old\\Tessaro\\TessaroLauncher.exe"); },
       false},
  };
  struct Creator {
    const char16_t* folder;
    LinkCreator create;
    int32_t from;
  };
  // Both creators share the fixture's machine root, so each case clears both names first; 2 and 4
  // are the --from values of the desktop and the Start menu.
  for (const Creator& creator : {Creator{kDesktop, CreateDesktopShortcut, 2}, Creator{kPrograms, CreateStartMenuShortcut, 4}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " in " << platform::Utf16ToUtf8(creator.folder));
      std::filesystem::remove(HostFile(creator.folder, name));
      std::filesystem::remove(HostFile(creator.folder, kRenamed));
      c.seed(creator.folder);
      // Captured so that the kept cases can prove the foreign file is unchanged byte for byte.
      const std::string before = Bytes(creator.folder, name);

      ASSERT_TRUE(CreateLauncherShortcut(creator.create, creator.from));

      // A kept file moves the link to the renamed name; the product's own link is replaced in
      // place.
      const WString ours = c.kept ? WString(kRenamed) : name;
      std::optional<shell::ShellLink> link = LinkAt(creator.folder, ours);
      ASSERT_TRUE(link);
      EXPECT_EQ(link->path, kLauncher);
      if (c.kept) {
        EXPECT_EQ(Bytes(creator.folder, name), before);
      } else {
        // Replacing the product's own link leaves no renamed file behind.
        EXPECT_FALSE(std::filesystem::exists(HostFile(creator.folder, kRenamed)));
      }
    }
  }
}

TEST_F(LauncherShortcuts, ADesktopLinkThatCannotBeMadeLeavesNoMark) {
  struct Case {
    const char* what;
    std::function<void(const testing_support::TempMachineRoot&)> spoil;
  };
  const WString name = WString(kDefaultName) + u".lnk";
  // Each case stops the desktop link a different way: folders occupying both possible names, or a
  // machine description that leaves the user without a usable desktop folder.
  const Case cases[] = {
      {"folders at both names",
       [&](const testing_support::TempMachineRoot&) {
         std::filesystem::create_directory(HostFile(kDesktop, name));
         std::filesystem::create_directory(HostFile(kDesktop, kRenamed));
       }},
      {"no desktop folder for the user", [](const testing_support::TempMachineRoot& root) {
         root.DescribeMachine({{"known_folders", {{"0", false}}}});
       }},
      {"a desktop that cannot be made", [](const testing_support::TempMachineRoot& root) {
         root.DescribeMachine({{"known_folders", {{"0", "Q:\\Desktop"}}}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempMachineRoot root;
    root.DescribeMachine({{"elevated", true}});
    c.spoil(root);
    // The one-time desktop creator must leave the mark unset when no link could be made.
    CreateDesktopShortcutOnce();
    EXPECT_FALSE(MarkSet());
    EXPECT_EQ(LastLinkName(), kDefaultName) << "the name is remembered before the link is made";
    // A direct desktop creation on the same machine fails as well.
    EXPECT_FALSE(CreateLauncherShortcut(CreateDesktopShortcut, kFromDesktopLink));
  }
}

TEST_F(LauncherShortcuts, AStartMenuFolderThatIsMissingIsNotMade) {
  // The Start-menu folder is described under ProgramData\Elsewhere, which does not exist on the
  // temporary drive, so creation fails instead of making it.
  root_.DescribeMachine({{"known_folders", {{"23", "C:\\ProgramData\\Elsewhere\\Programs"}}}});
  EXPECT_FALSE(CreateLauncherShortcut(CreateStartMenuShortcut, kFromStartMenuLink));
  EXPECT_FALSE(std::filesystem::exists(root_.DriveC() / "ProgramData" / "Elsewhere"));
  EXPECT_EQ(LastLinkName(), u"") << "only the desktop link is remembered";
}

}  // namespace impl
