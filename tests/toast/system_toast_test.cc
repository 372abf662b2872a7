// The start toast: the kit set up once per process under the installer's name, the two lines shown
// long, and the failure paths, the session's own among them (no notification service, as in CI).
#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.h"
#include "platform/core/environment.h"
#include "src/toast/system_toast.h"
#include "tests/src/log_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace {

using platform::toast::ToastTemplate;

class FakeKit : public platform::toast::ToastKit {
 public:
  void SetAppName(const platform::WString& name) override { app_name = name; }
  void SetAppUserModelId(const platform::WString& id) override { app_id = id; }
  bool Initialize() override {
    ++initializations;
    return initializes;
  }
  int64_t ShowToast(const ToastTemplate& toast, std::unique_ptr<platform::toast::IToastHandler> handler) override {
    shown.push_back(toast);
    handler->ToastDismissed(0);  // the installer's handler ignores it
    return shows ? static_cast<int64_t>(shown.size()) : -1;
  }

  bool initializes = true;
  bool shows = true;
  int initializations = 0;
  platform::WString app_name, app_id;
  std::vector<ToastTemplate> shown;
};

class SystemToast : public ::testing::Test {
 protected:
  void SetUp() override { system_toast::UseToastKitForTesting(&kit_); }
  void TearDown() override { system_toast::UseToastKitForTesting(nullptr); }
  FakeKit kit_;
};

TEST_F(SystemToast, TheKitIsSetUpOnceUnderTheInstallersName) {
  system_toast::ShowToast(u"QuillonTessaro开始下载", u"second");
  system_toast::ShowToast(u"again", u"second");
  EXPECT_EQ(kit_.initializations, 1);
  EXPECT_EQ(kit_.app_name, u"QuillonTessaro安装器");
  EXPECT_EQ(kit_.app_id, u"QuillonTessaro安装器");
  ASSERT_EQ(kit_.shown.size(), 2u);
  EXPECT_EQ(kit_.shown[0].first_line, u"QuillonTessaro开始下载");
  EXPECT_EQ(kit_.shown[0].second_line, u"second");
  EXPECT_EQ(kit_.shown[0].duration, platform::toast::ToastDuration::kLong);
}

TEST_F(SystemToast, AKitThatDoesNotSetUpShowsNothingForTheRestOfTheProcess) {
  kit_.initializes = false;
  system_toast::ShowToast(u"a", u"b");
  kit_.initializes = true;  // no second attempt
  system_toast::ShowToast(u"a", u"b");
  EXPECT_EQ(kit_.initializations, 1);
  EXPECT_TRUE(kit_.shown.empty());
}

TEST_F(SystemToast, ConcurrentFirstCallsSetTheKitUpOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { system_toast::ShowToast(u"a", u"b"); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(kit_.initializations, 1);
  EXPECT_EQ(kit_.shown.size(), 8u);
}

// Without a notification service on the session bus the session's kit does not set up: each toast
// logs the failure and the install goes on.
TEST(SessionToast, WithoutANotificationServiceEachToastLogsTheFailure) {
  if (testing_support::ChildMark() == "no-service") {
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    system_toast::ShowToast(u"a", u"b");
    system_toast::ShowToast(u"a", u"b");
    base::Logger::Instance().Close();
    return;
  }
  testing_support::TempMachineRoot root;
  platform::PutEnvironmentValue("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root.dir() / "no-bus").string());
  platform::PutEnvironmentValue("DISPLAY", "");
  testing_support::ProgramRun run =
      testing_support::RunTestInChild("SessionToast.WithoutANotificationServiceEachToastLogsTheFailure", "no-service");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  auto lines = testing_support::ReadLogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::make_pair(std::string("ShowToast"),
                                                                  std::string("WinToast::initialize fail"))),
            2);
}

}  // namespace
