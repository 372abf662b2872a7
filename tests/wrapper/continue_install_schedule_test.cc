// What the window leaves before the store's device check: the auto-continue task, and with it the
// Run value when the store will not start by itself at the next logon.
#include "src/wrapper/continue_install_schedule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/file_write.h"
#include "platform/core/host_path.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/tool/auto_continue_install.h"
#include "tests/impl/task_test_support.h"
#include "tests/support/temp_machine_root.h"

namespace wrapper {

namespace {

using json = nlohmann::json;

TEST(ScheduleContinueInstall, TheTaskUpToCountTwoWithTheRunValueWhenTheStoreWillNotStart) {
  // Per case: whether the store is installed, its auto-start switch in the registry, the install
  // config's auto-start option, the continuation count before scheduling, and whether the Run
  // value must be left.
  struct Case {
    const char* what;
    bool store_installed;
    std::optional<uint64_t> store_switch;
    std::optional<uint32_t> auto_start_market;
    int count;
    bool run_value;
  } cases[] = {
      {"first install, the store will start", false, std::nullopt, 1, 0, false},
      {"first install, the store's auto-start turned off", false, std::nullopt, 0, 0, true},
      {"first install, no auto-start option", false, std::nullopt, std::nullopt, 1, false},
      {"store installed, its switch on", true, 1, 0, 0, false},
      {"store installed, its switch off", true, 0, 1, 1, true},
      {"store installed, no switch: on by default", true, std::nullopt, 1, 0, false},
      {"a task of count 3 is not saved, nor a Run value without it", false, std::nullopt, 0, 2, false},
      {"the third continuation leaves nothing", false, std::nullopt, 0, 3, false},
  };
  // Reading the cases: with the store installed its switch decides and the config option is
  // ignored, and a missing switch counts as on; on a first install an option of 0 means the store
  // will not start; from count 2 on nothing is left at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty root, so registry values and files from an earlier case
    // cannot change the store's state.
    testing_support::TempMachineRoot root;
    root.DescribeMachine({{"elevated", true}});
    impl::impl_test::ConfigScope scope;
    base::MultiInst& env = base::MultiInst::Instance();
    env.Init(u"Tessaro");
    // Called before and after each case, so that each case's own registry values and files decide
    // IsZqvInstalled.
    installer::ResetInstalledProductForTesting();
    if (c.store_installed) {
      // Both Version values and both programs in the application's version directory are written;
      // the assertion below checks that this set is enough to count the store as installed.
      ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kLocalMachine, env.GetRegKey(base::kComponentProduct),
                                       u"Version", u"3.1.0.0"));
      ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kLocalMachine, env.GetRegKey(base::kComponentApplication),
                                       u"Version", u"3.1.0.0"));
      for (const char16_t* program : {u"\\Tessaro.exe", u"\\TessaroEmulator.exe"}) {
        auto host = platform::ToHostPath(env.GetComponentVersionDir(base::kComponentApplication, true) + program);
        ASSERT_TRUE(host && platform::WriteHostFile(*host, "") == 0);
      }
    }
    if (c.store_switch) {
      ASSERT_TRUE(base::reg::SetQword(base::reg::Hive::kLocalMachine, env.GetSettingsKey(), u"AppStoreAutoStartSwitch",
                                      *c.store_switch));
    }
    // The global config outlives each case, so the count changed here is put back at the end of
    // the loop.
    config::GConfig& config = config::GlobalConfig();
    config.install_config.auto_start_market = c.auto_start_market;
    config.install_config.app_id = "com.example.game";
    const int saved_count = config.auto_continue_count;
    config.auto_continue_count = c.count;
    // Guards the table: a case whose setup did not give the intended store state fails here,
    // before scheduling.
    ASSERT_EQ(installer::IsZqvInstalled(), c.store_installed);

    ScheduleContinueInstall();

    std::optional<tool::auto_continue::ContinueInstallTaskInfo> task =
        tool::auto_continue::TryGetContinueInstallTaskInfo();
    // Counts 0 and 1 leave a task with the count raised by one, e.g. 1 becomes 2, carrying the
    // install config as JSON and no display name; counts 2 and 3 leave no task.
    if (c.count < 2) {
      ASSERT_TRUE(task);
      EXPECT_EQ(task->count, c.count + 1);
      EXPECT_EQ(json::parse(task->installer_param), config::GConfigToJson(config.install_config));
      EXPECT_EQ(task->display_name, "");
    } else {
      EXPECT_FALSE(task);
    }
    // An absent Run value reads as the empty default and so never matches the command; only the
    // exact command counts as left.
    EXPECT_EQ(base::reg::GetString(base::reg::Hive::kCurrentUser, tool::auto_continue::kRunKey,
                                   tool::auto_continue::kRunValueName,
                                   u"") == tool::auto_continue::ContinueInstallRunCommand(),
              c.run_value);
    config.auto_continue_count = saved_count;
    installer::ResetInstalledProductForTesting();
  }
}

}  // namespace

}  // namespace wrapper
