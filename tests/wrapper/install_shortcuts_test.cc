// The links a completed install leaves, as the install options and the desktop link's mark say.
#include <gtest/gtest.h>

#include <thread>

#include "base/registry_records.h"
#include "src/config/global_config.h"
#include "src/impl/launcher_shortcuts.h"
#include "src/wrapper/install_completion.h"
#include "tests/impl/shortcut_test_support.h"
#include "tests/impl/task_test_support.h"

namespace wrapper {

using impl::impl_test::kDesktop;
using impl::impl_test::kPrograms;
namespace shell = platform::shell;

namespace {

// The same link name is checked on the desktop and in the Start-menu programs folder.
constexpr char16_t kLinkName[] = u"QuillonTessaro-畅玩手机游戏.lnk";

class InstallShortcuts : public impl::impl_test::ShortcutMachine {
 protected:
  // The cases set desktop_link_touched, so it is cleared here before the machine is taken down.
  void TearDown() override {
    config::GlobalConfig().desktop_link_touched = false;
    ShortcutMachine::TearDown();
  }
  // Whether the desktop-link mark is set in the registry.
  static bool MarkSet() { return base::RegistryMark(impl::kDesktopLinkMark).IsSet(); }

  impl::impl_test::ConfigScope config_;
};

}  // namespace

// A desktop link is made only if the option is 1 and either no mark exists or the user changed the
// option. The mark ends up set whenever the option is 1 or the user touched it, even to turn it
// off. The Start-menu link follows its option alone.
TEST_F(InstallShortcuts, FollowTheOptionsAndTheMark) {
  struct Case {
    const char* what;
    bool touched;  // the user changed the desktop-link option
    uint32_t desktop;
    uint32_t start_menu;
    bool marked_before;
    bool desktop_link;
    bool marked_after;
  };
  const Case cases[] = {
      {"defaults", false, 1, 1, false, true, true},
      {"the desktop link was made before", false, 1, 1, true, false, true},
      {"the user turned the desktop link off", true, 0, 1, false, false, true},
      {"the user turned it on again", true, 1, 1, false, true, true},
      {"no desktop link by configuration", false, 0, 1, false, false, false},
      {"no Start-menu link", false, 1, 0, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh machine per case, so links and the mark from one case do not reach the next.
    testing_support::TempMachineRoot root;
    root.DescribeMachine({{"elevated", true}});
    if (c.marked_before) {
      ASSERT_TRUE(base::RegistryMark(impl::kDesktopLinkMark).Set());
    }
    config::GConfig& config = config::GlobalConfig();
    config.desktop_link_touched = c.touched;
    config.install_config.create_desktop_link = c.desktop;
    config.install_config.create_start_menu_link = c.start_menu;

    CreateInstallShortcuts();

    EXPECT_EQ(LinkAt(kDesktop, kLinkName).has_value(), c.desktop_link);
    EXPECT_EQ(LinkAt(kPrograms, kLinkName).has_value(), c.start_menu == 1);
    EXPECT_EQ(MarkSet(), c.marked_after);
  }
}

// CreateInstallShortcuts must make both links on a thread without COM and leave that thread with
// no apartment afterwards.
TEST_F(InstallShortcuts, SetUpComForAThreadThatHasNone) {
  std::thread install_thread([] {
    ASSERT_EQ(platform::com::CurrentApartment(), platform::com::Apartment::kNone);
    CreateInstallShortcuts();
    EXPECT_EQ(platform::com::CurrentApartment(), platform::com::Apartment::kNone) << "and leave it as it was";
  });
  install_thread.join();
  // Checked after join, so the thread's links are complete.
  EXPECT_TRUE(LinkAt(kDesktop, kLinkName));
  EXPECT_TRUE(LinkAt(kPrograms, kLinkName));
}

}  // namespace wrapper
