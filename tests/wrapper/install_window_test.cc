// The installer window headless on the virtual clock: the start card and its agreement rule, the
// custom card with its folder choice on described drives and the free-space label, the installing
// card with its carousel, the close button's lock, the quit box, the messages from other threads
// and other processes, and the app's details.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/text_conv.h"
#include "platform/core/host_path.h"
#include "src/wrapper/carousel_images.h"
#include "base/product_env.h"
#include "common/product_places.h"
#include "platform/core/win_path.h"
#include "tests/support/event_log.h"
#include "tests/support/program_standin.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/run_program.h"
#include "tests/wrapper/window_test_support.h"
#include "ui/window_base.h"

namespace wrapper {

namespace window_test {
namespace {

using namespace std::chrono_literals;

// A task that starts its install with `components` components and then waits for the test.
ScriptedTask::Script InstallingTask(int64_t components) {
  return [components](ScriptedTask& task) {
    task.Send({.code = impl::kInstStatusInstallStart, .component_count = components});
    task.Hold();
  };
}

// The support group is fetched on a thread that the run's end does not wait for: until it has done
// all it does, the window says so, and the installer then ends without its static objects'
// destructors, which that thread could still meet.
TEST_F(WindowTest, TheSupportGroupsFetchCountsAsRunningUntilItHasEnded) {
  std::promise<void> answer;
  world_.support_group = [answered = answer.get_future().share()] {
    answered.wait();
    return common::SupportGroup{"123456789", "https://support.example/join"};
  };
  ASSERT_TRUE(Start());
  EXPECT_TRUE(window_->OtherThreadsStillRunning());
  answer.set_value();
  EXPECT_TRUE(WaitFor([this] { return !window_->OtherThreadsStillRunning(); }));
}

TEST_F(WindowTest, TheInstallButtonFollowsTheAgreement) {
  ASSERT_TRUE(Start(std::nullopt));
  EXPECT_EQ(WindowSize(), (ui::Size{664, 480}));
  EXPECT_TRUE(Control("install_start_card")->shown);
  EXPECT_FALSE(Control("custom_install_card")->shown);
  EXPECT_FALSE(Control("install_btn")->enabled);
  EXPECT_FALSE(Click("install_btn"));  // a disabled button takes no click

  ASSERT_TRUE(Click("authorize_option"));
  EXPECT_TRUE(Control("authorize_option")->selected);
  EXPECT_TRUE(Control("install_btn")->enabled);
  EXPECT_EQ(Control("install_btn")->text_color, 0xFFFFFFFFu);

  ASSERT_TRUE(Click("authorize_option"));
  EXPECT_FALSE(Control("install_btn")->enabled);
  EXPECT_EQ(window_->current_card(), "install_start_card");
}

TEST_F(WindowTest, InstallingStartsTheTaskOnceWithTheChoicesMade) {
  config::GlobalConfig().install_config.auto_authorize = 1;
  world_.picks.push_back(u"D:\\Games");
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  EXPECT_TRUE(Control("authorize_option")->selected);  // auto-authorized
  ASSERT_TRUE(Click("expand_btn"));
  ASSERT_TRUE(Click("browse_btn"));
  ASSERT_TRUE(Click("desktop_link_option"));  // was on: now off
  EXPECT_EQ(config::GlobalConfig().install_config.create_desktop_link, 0u);
  ASSERT_TRUE(Click("install_btn"));

  ASSERT_TRUE(WaitFor([this] { return task_->main_calls.load() == 1; }));
  EXPECT_EQ(window_->current_card(), "installing_card");
  EXPECT_FALSE(Control("install_btn")->enabled);
  EXPECT_TRUE(Control("installing_card")->shown);
  EXPECT_TRUE(Control("installing_display_card")->shown);
  EXPECT_FALSE(Control("install_start_card")->shown);
  EXPECT_FALSE(Control("custom_install_card")->shown);
  EXPECT_EQ(WindowSize(), (ui::Size{664, 480}));
  const config::GConfig& config = config::GlobalConfig();
  EXPECT_EQ(config.install_dir, u"D:\\Games\\Tessaro");
  EXPECT_EQ(config.data_dir, u"D:\\Games\\TessaroData");
  EXPECT_EQ(config.component_dir, u"D:\\Games\\TessaroData\\Component");
  EXPECT_EQ(config.install_config.create_desktop_link, 0u);
  EXPECT_EQ(config.install_config.create_start_menu_link, 1u);
  task_->Release();
}

// The custom card's height: the space row, the options row and the browse row each take room.
TEST_F(WindowTest, TheCustomCardGrowsTheWindowByWhatItShows) {
  struct Case {
    uint64_t required;
    uint32_t ctrl_flags;
    int height;
  } cases[] = {
      {10ull << 30, 0, 596},
      {0, 0, 580},
      {10ull << 30, config::kCtrlEngineIsTarget, 580},
      {0, config::kCtrlEngineIsTarget, 564},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    config::GlobalConfig().disk_space_required = c.required;
    config::GlobalConfig().ctrl_flags = c.ctrl_flags;
    ASSERT_TRUE(Start(std::nullopt));
    ASSERT_TRUE(Click("expand_label"));
    EXPECT_EQ(WindowSize(), (ui::Size{664, c.height}));
    EXPECT_TRUE(Control("custom_install_card")->shown);
    EXPECT_TRUE(Control("install_start_card")->shown);
    EXPECT_EQ(Control("main_card")->background_image, "img/bkg_custom_install.png");
    EXPECT_EQ(Control("space_info_layout")->shown, c.required != 0);
    EXPECT_EQ(window_->current_card(), "custom_install_card");
    ASSERT_TRUE(Click("expand_btn"));
    EXPECT_EQ(WindowSize(), (ui::Size{664, 480}));
    EXPECT_FALSE(Control("custom_install_card")->shown);
    EXPECT_EQ(Control("main_card")->background_image, "img/bkg_main.png");
    window_->Close(1);  // the quit box answers yes
    ASSERT_TRUE(WaitForEnd());
    ResetQuitGuardForTesting();
  }
}

TEST_F(WindowTest, APickedFolderIsTakenOnlyOnAnNtfsDrive) {
  // Unique to the process: it names a folder of the working folder that must never be made.
  const platform::WString relative = u"Cgames" + platform::Utf8ToUtf16(std::to_string(::getpid()));
  struct Case {
    std::optional<platform::WString> pick;
    const char16_t* install_path;  // nullptr: unchanged
    const char* tip_drive;         // the tip box's drive; nullptr: no box
    const char16_t* disk;
  } cases[] = {
      {u"D:\\Games", u"D:\\Games\\Tessaro", nullptr, u"HDD"},
      {u"E:\\", u"E:\\Tessaro", nullptr, u"SSD"},
      {u"D:\\New\\Folder", u"D:\\New\\Folder\\Tessaro", nullptr, u"HDD"},  // made
      {u"F:\\", nullptr, "F", nullptr},                                    // FAT32
      {u"d:\\Games", nullptr, "d", nullptr},                               // not a drive letter as written
      {u"/srv/outside", nullptr, "/", nullptr},                            // under no drive
      {std::nullopt, nullptr, nullptr, nullptr},                           // cancelled
      {u"D:\\a\\..\\..\\b", nullptr, nullptr, nullptr},                    // climbs out: no answer
      {u"D:\\file.txt", nullptr, nullptr, nullptr},                        // not a folder
      {relative, nullptr, nullptr, nullptr},                               // a capital but no drive path
      {u"C:games", nullptr, nullptr, nullptr},                             // relative to a drive's folder
      {u"D:\\out", nullptr, nullptr, nullptr},                             // a link out of the machine
      {u"D:\\out\\new", nullptr, nullptr, nullptr},                        // below one: never made
  };
  std::ofstream(root_.dir() / "drives" / "D" / "file.txt") << "x";
  const testing_support::RemovedAtEnd made_here(std::filesystem::current_path() / base::WideToUtf8(relative));
  // The desktop user's link from the drive to a folder outside the machine.
  const testing_support::RemovedAtEnd outside(root_.dir().string() + "-outside");
  std::filesystem::create_directories(outside.path());
  std::filesystem::create_directory_symlink(outside.path(), root_.dir() / "drives" / "D" / "out");
  ASSERT_TRUE(Start(std::nullopt));
  ASSERT_TRUE(Click("expand_btn"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick ? base::WideToUtf8(*c.pick) : "(cancel)");
    const platform::WString before = window_->install_path();
    const size_t boxes = world_.Boxes().size();
    world_.picks.push_back(c.pick);
    ASSERT_TRUE(Click("browse_btn"));
    if (c.install_path) {
      EXPECT_EQ(window_->install_path(), c.install_path);
      EXPECT_EQ(Control("install_path_edit")->text, c.install_path);
      EXPECT_EQ(Control("disk_label")->text, c.disk);
    } else {
      EXPECT_EQ(window_->install_path(), before);
    }
    const auto all = world_.Boxes();
    if (c.tip_drive) {
      ASSERT_EQ(all.size(), boxes + 1);
      EXPECT_EQ(all.back().card_id, "removeable_tip_card");
      EXPECT_EQ(all.back().source_card_id, "custom_install_card");
      EXPECT_EQ(base::WideToUtf8(all.back().content).find(std::string("该目录所在的") + c.tip_drive + "盘不是 NTFS"),
                0u);
      EXPECT_TRUE(all.back().cancel.empty());
    } else {
      EXPECT_EQ(all.size(), boxes);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(root_.dir() / "drives" / "D" / "New" / "Folder"));
  EXPECT_FALSE(std::filesystem::exists(root_.dir() / "drives" / "b"));
  EXPECT_FALSE(std::filesystem::exists(made_here.path())) << "made in the working folder";
  EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << "made outside the machine";
}

// The free-space label runs on its 3 s timer; only the two space-bound packages keep the install
// button off for lack of space.
TEST_F(WindowTest, TheFreeSpaceLabelFollowsTheDriveOnItsTimer) {
  for (const char* app : {"com.quillon.pcgame.vmgp.kestrow", "com.example.game"}) {
    SCOPED_TRACE(app);
    const bool space_bound = std::string(app) == "com.quillon.pcgame.vmgp.kestrow";
    root_.DescribeMachine({{"drives", {{"E", {{"free_bytes", 1ull << 30}}}}}});
    config::GlobalConfig().disk_list.clear();
    config::GlobalConfig().install_config.app_id = app;
    config::GlobalConfig().install_dir = u"E:\\Tessaro";
    ASSERT_TRUE(Start(std::nullopt));
    EXPECT_FALSE(window_->space_enough());
    EXPECT_EQ(Control("left_space_label")->text, u"剩余1.00 GB");
    EXPECT_EQ(Control("left_space_label")->text_color, 0xFFFF3F3Fu);
    EXPECT_EQ(Control("need_space_label")->text, u"所需剩余空间10.00 GB");
    ASSERT_TRUE(Click("authorize_option"));
    EXPECT_EQ(Control("install_btn")->enabled, !space_bound);

    root_.DescribeMachine({{"drives", {{"E", {{"free_bytes", 20ull << 30}}}}}});
    ASSERT_TRUE(Advance(2999ms));
    EXPECT_EQ(Control("left_space_label")->text, u"剩余1.00 GB");
    ASSERT_TRUE(Advance(1ms));
    EXPECT_EQ(Control("left_space_label")->text, u"可用空间20.00 GB");
    EXPECT_EQ(Control("left_space_label")->text_color, 0xFF97969Au);
    EXPECT_TRUE(window_->space_enough());
    EXPECT_TRUE(Control("install_btn")->enabled);
    window_->Close(1);
    ASSERT_TRUE(WaitForEnd());
    ResetQuitGuardForTesting();
  }
}

// The app's size is asked of the service once per process, and never by the free-space refresh on
// the UI thread: after an ask that got no answer nothing asks again; with no ask at start-up (a
// start by the SDK or with an install folder) the window asks where it is made, before it exists.
TEST_F(WindowTest, TheAppsSizeIsAskedOncePerProcessAndNeverOnTheUiThread) {
  struct Case {
    const char* what;
    bool asked_at_start_up;
    const char16_t* need;
    size_t asks;
  } cases[] = {
      {"start-up's ask got no answer", true, u"所需剩余空间10.00 GB", 0},
      {"start-up made no ask", false, u"所需剩余空间1.00 GB", 1},
  };
  world_.app_info = R"({"apps":[{"ext_info":"{\"disk_space_required\":1073741824}"}]})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config::GConfig& config = config::GlobalConfig();
    config.app_detail_text.clear();
    config.app_info_asked = c.asked_at_start_up;
    {
      std::lock_guard lock(world_.mutex);
      world_.app_info_asks.clear();
    }
    ASSERT_TRUE(Start(std::nullopt));
    EXPECT_EQ(Control("need_space_label")->text, c.need);
    // Two refreshes on the timer, one for a picked folder.
    ASSERT_TRUE(Advance(3000ms));
    ASSERT_TRUE(Advance(3000ms));
    ASSERT_TRUE(Click("expand_btn"));
    world_.picks.push_back(u"D:\\Games");
    ASSERT_TRUE(Click("browse_btn"));
    EXPECT_EQ(window_->install_path(), u"D:\\Games\\Tessaro");
    const std::vector<std::thread::id> asks = world_.AppInfoAsks();
    ASSERT_EQ(asks.size(), c.asks);
    for (std::thread::id thread : asks) EXPECT_EQ(thread, std::this_thread::get_id());
    window_->Close(1);
    ASSERT_TRUE(WaitForEnd());
    ResetQuitGuardForTesting();
  }
}

// Every refresh lists the drives best first, while the recommended drive of the install's report
// is the one start-up found best, whatever the list shows later.
TEST_F(WindowTest, RefreshesListTheDrivesBestFirstAndTheRecommendedDriveStaysStartUps) {
  testing_support::EnableEventLog(root_);
  root_.DescribeMachine({{"drives", {{"C", {{"solid_state", true}, {"free_bytes", 5ull << 30}}}}}});
  config::GConfig& config = config::GlobalConfig();
  config.app_detail_text.clear();  // start-up's ask got no answer: 10 GiB stands
  config.recommended_disk_root = u"E:/";
  config.install_config.auto_authorize = 1;
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  for (int tick = 1; tick <= 2; ++tick) {
    SCOPED_TRACE(tick);
    ASSERT_TRUE(Advance(3000ms));
    std::vector<std::string> roots;
    for (const base::DiskInfo& disk : config.disk_list) roots.push_back(base::WideToUtf8(disk.root));
    // D has room; then solid-state C and E, more free space first. Not the letters' order.
    EXPECT_EQ(roots, (std::vector<std::string>{"D:/", "C:/", "E:/"}));
  }
  ASSERT_TRUE(Click("expand_btn"));
  world_.picks.push_back(u"E:\\");
  ASSERT_TRUE(Click("browse_btn"));
  ASSERT_TRUE(Click("install_btn"));
  ASSERT_TRUE(WaitFor([this] { return task_->main_calls.load() == 1; }));
  std::vector<testing_support::LoggedEvent> reports;
  for (auto& event : testing_support::ReadEventLog()) {
    if (event.event == "install_to_disk_event") reports.push_back(event);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].params.at("drive_letter"), "E:/");
  EXPECT_EQ(reports[0].params.at("is_recommended_drive_letter"), "1");
  task_->Release();
}

TEST_F(WindowTest, WithoutARequiredSizeNoSpaceLineAndNoTimer) {
  config::GlobalConfig().disk_space_required = 0;
  ASSERT_TRUE(Start(std::nullopt));
  EXPECT_FALSE(Control("space_info_layout")->visible);
  const auto before = Control("left_space_label")->text;
  root_.DescribeMachine({{"drives", {{"C", {{"free_bytes", 7ull << 30}}}}}});
  ASSERT_TRUE(Advance(9000ms));
  EXPECT_EQ(Control("left_space_label")->text, before);
}

TEST_F(WindowTest, TheCarouselTurnsEveryFiveSecondsAndFollowsItsButtons) {
  config::GlobalConfig().install_config.auto_authorize = 1;
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  ASSERT_TRUE(Click("install_btn"));
  EXPECT_EQ(Control("display_card")->background_image, "img/carousel_0.png");
  for (int slide : {1, 2, 3, 0, 1}) {
    ASSERT_TRUE(Advance(4999ms));
    EXPECT_NE(Control("display_card")->background_image, "img/carousel_" + std::to_string(slide) + ".png");
    ASSERT_TRUE(Advance(1ms));
    EXPECT_EQ(Control("display_card")->background_image, "img/carousel_" + std::to_string(slide) + ".png");
    EXPECT_EQ(window_->carousel_index(), slide);
  }
  ASSERT_TRUE(Click("carousel_3_btn"));
  EXPECT_EQ(Control("display_card")->background_image, "img/carousel_3.png");
  EXPECT_EQ(Control("carousel_3_btn")->background_image, "img/carousel_enable_btn.png");
  EXPECT_EQ(Control("carousel_1_btn")->background_image, "img/carousel_disable_btn.png");
  ASSERT_TRUE(Advance(5000ms));
  EXPECT_EQ(Control("display_card")->background_image, "img/carousel_0.png");
  task_->Release();
}

TEST_F(WindowTest, DownloadedCarouselPicturesShowWhenAllArrived) {
  config::GlobalConfig().carousel_images = {{false, "http://pictures.example/a.png", u""},
                                            {false, "http://pictures.example/b.png", u""}};
  config::GlobalConfig().install_config.auto_authorize = 1;
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  const platform::WString folder = CarouselImages::Folder("", 2000);
  ASSERT_TRUE(WaitFor([&] { return world_.downloads.load() == 2; }));
  ASSERT_TRUE(Click("install_btn"));
  const std::string first = base::WideToUtf8(folder + u"\\carousel_0.png");
  // The thread sets the last ready flag right after its last download.
  ASSERT_TRUE(WaitFor([&] {
    Click("carousel_0_btn");
    return Control("display_card")->background_image == first;
  }));
  ASSERT_TRUE(Click("carousel_1_btn"));
  EXPECT_EQ(Control("display_card")->background_image, base::WideToUtf8(folder + u"\\carousel_1.png"));
  ASSERT_TRUE(Click("carousel_2_btn"));
  EXPECT_EQ(Control("display_card")->background_image, "img/carousel_2.png");
  task_->Release();
}

TEST(CarouselImages, PicturesAreUsedOnlyWhenEveryDownloadSucceeded) {
  testing_support::TempMachineRoot root;
  struct Case {
    const char* what;
    std::string app_id;
    std::vector<bool> curl, fallback;
    bool ready;
    std::string folder;
  } cases[] = {
      {"both arrive", "com.quillon.vmgp.pqrta", {true, true}, {false, false}, true, "77_com.quillon.vmgp.pqrta"},
      {"the second fails", "", {true, false}, {false, false}, false, "77_Tessaro"},
      {"the fallback saves one", "", {false, true}, {true, false}, true, "77_Tessaro"},
      {"no package name", "../../evil", {true, true}, {false, false}, true, "77_Tessaro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CarouselImages images({"http://a/0.png", "http://a/1.png"});
    size_t curl_calls = 0, fallback_calls = 0;
    WindowServices services;
    auto write = [](const platform::WString& path) {
      auto host = platform::ToHostPath(path);
      std::ofstream(*host, std::ios::binary) << Png(4, 4, 0xFF00FF00);
    };
    services.download = [&](const std::string&, const platform::WString& path, uint64_t) {
      const bool ok = c.curl[curl_calls++];
      if (ok) write(path);
      return ok;
    };
    services.fallback_download = [&](const std::string&, const platform::WString& path, uint64_t) {
      const bool ok = c.fallback[fallback_calls++];
      if (ok) write(path);
      return ok;
    };
    images.Fetch(c.app_id, 77, services);
    EXPECT_EQ(images.AllReady(), c.ready);
    EXPECT_EQ(images.ReadyPath(1).has_value(), c.ready);
    EXPECT_FALSE(images.ReadyPath(2).has_value());
    const platform::WString folder = CarouselImages::Folder(c.app_id, 77);
    EXPECT_TRUE(base::WideToUtf8(folder).ends_with("\\install-resources\\" + c.folder)) << base::WideToUtf8(folder);
    if (c.ready) {
      EXPECT_EQ(*images.ReadyPath(1), folder + u"\\carousel_1.png");
    }
  }
}

// While components install, the close button is locked: 20 s a component, once in the window's life.
TEST_F(WindowTest, TheCloseButtonIsLockedWhileComponentsInstall) {
  ASSERT_TRUE(Start(InstallingTask(3)));
  ASSERT_TRUE(Click("authorize_option"));
  ASSERT_TRUE(Click("install_btn"));
  ASSERT_TRUE(WaitFor([this] { return !Control("close_btn")->visible; }));
  EXPECT_FALSE(Control("close_btn")->enabled);
  EXPECT_TRUE(window_->close_disabled());
  EXPECT_TRUE(ui::KitDriver().RequestClose(handle_));  // the desktop's close is swallowed too
  ASSERT_TRUE(Advance(59999ms));
  EXPECT_TRUE(world_.Boxes().empty());
  EXPECT_FALSE(Ended());
  EXPECT_FALSE(Control("close_btn")->visible);
  ASSERT_TRUE(Advance(1ms));
  EXPECT_TRUE(Control("close_btn")->visible);
  EXPECT_TRUE(Control("close_btn")->enabled);
  EXPECT_FALSE(window_->close_disabled());
  // A second lock is not undone by a timer.
  window_->NotifyInstallEvent({.code = impl::kInstStatusInstallStart, .component_count = 3});
  ASSERT_TRUE(WaitFor([this] { return !Control("close_btn")->visible; }));
  ASSERT_TRUE(Advance(120000ms));
  EXPECT_FALSE(Control("close_btn")->visible);
  window_->NotifyInstallEvent({.code = impl::kInstStatusInstallEnd});
  ASSERT_TRUE(WaitFor([this] { return Control("close_btn")->visible; }));
  task_->Release();
}

TEST_F(WindowTest, WithoutATaskTheLockLastsTwentySeconds) {
  ASSERT_TRUE(Start(std::nullopt));
  window_->NotifyInstallEvent({.code = impl::kInstStatusInstallStart});
  ASSERT_TRUE(WaitFor([this] { return !Control("close_btn")->visible; }));
  ASSERT_TRUE(Advance(19999ms));
  EXPECT_FALSE(Control("close_btn")->visible);
  ASSERT_TRUE(Advance(1ms));
  EXPECT_TRUE(Control("close_btn")->visible);
}

TEST_F(WindowTest, DecliningTheQuitBoxKeepsTheWindowAndTheInstall) {
  world_.box_answers = {2, 8};
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  ASSERT_TRUE(Click("close_btn"));
  ASSERT_TRUE(WaitFor([this] { return world_.Boxes().size() == 1; }));
  ASSERT_TRUE(ui::KitDriver().RequestClose(handle_));
  ASSERT_TRUE(WaitFor([this] { return world_.Boxes().size() == 2; }));
  const MessageBoxRequest box = world_.Boxes().front();
  EXPECT_EQ(box.card_id, "quit_install_card");
  EXPECT_EQ(box.source_card_id, "install_start_card");
  EXPECT_EQ(box.title, u"退出安装");
  EXPECT_EQ(box.content, u"确定要退出安装QuillonTessaro程序吗？");
  EXPECT_EQ(box.confirm, u"退出");
  EXPECT_EQ(box.cancel, u"取消");
  EXPECT_EQ(box.parent, handle_);
  EXPECT_FALSE(Ended());
  EXPECT_TRUE(Control("install_start_card")->shown);
  EXPECT_EQ(task_->stops.load(), 0);
}

// The support group fetched at start-up reaches the boxes whole once it has arrived; until then
// they offer the built-in one.
TEST_F(WindowTest, TheFetchedSupportGroupReachesTheBoxesWhole) {
  ASSERT_TRUE(Start(std::nullopt));
  const common::SupportGroup built_in = common::BuiltInSupportGroup();
  const common::SupportGroup fetched{"123456789", "https://support.example/join"};
  // Each click's close request is handled after the click returns: ask until a box shows it.
  const bool arrived = WaitFor([&] {
    {
      std::lock_guard lock(world_.mutex);
      world_.box_answers.assign(1, 2);
    }
    Click("close_btn");
    const auto boxes = world_.Boxes();
    return !boxes.empty() && boxes.back().group == fetched;
  });
  EXPECT_TRUE(arrived);
  {
    std::lock_guard lock(world_.mutex);
    world_.box_answers.clear();
  }
  for (const MessageBoxRequest& box : world_.Boxes()) EXPECT_TRUE(box.group == built_in || box.group == fetched);
  EXPECT_FALSE(Ended());
}

TEST_F(WindowTest, ConfirmingOnAFirstInstallStopsTheTaskThenUninstallsThenQuits) {
  config::GlobalConfig().ctrl_flags = config::kCtrlRollbackFirstInstall;
  config::GlobalConfig().install_config.auto_authorize = 1;
  base::MultiInst::Instance().Init(u"Tessaro");
  base::MultiInst::Instance().SetInstallPath(u"C:\\Program Files\\Tessaro");
  // The uninstaller is played by the stand-in, which logs its run.
  testing_support::InstallProgram(platform::winpath::Join(
      base::MultiInst::Instance().GetComponentDir(base::kComponentApplication, false), u"Uninstall.exe"));
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  task_->note = [this](const std::string& what) {
    world_.Note(what + (testing_support::ProgramRuns().empty() ? "" : " after a program ran"));
  };
  ASSERT_TRUE(Click("install_btn"));
  ASSERT_TRUE(WaitFor([this] { return task_->main_calls.load() == 1; }));
  ASSERT_TRUE(Click("close_btn"));
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(task_->stops.load(), 1);
  const auto runs = testing_support::WaitForProgramRuns("Uninstall.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].dump().find("cancel-install"), std::string::npos) << runs[0].dump();
  EXPECT_EQ(world_.Events(), (std::vector<std::string>{"stop", "release mark"}));
  ASSERT_EQ(world_.Boxes().size(), 1u);
  EXPECT_EQ(world_.Boxes()[0].source_card_id, "installing_card");
}

TEST_F(WindowTest, AQuitFromAnotherThreadEndsTheWindowOnItsOwnThread) {
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  std::thread([window = window_] { window->Quit(); }).join();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(task_->stops.load(), 1);
  EXPECT_TRUE(world_.Boxes().empty());
  EXPECT_EQ(world_.Events().back(), "release mark");
}

// A child installer's 1044, from another process through the machine's window registry: the task
// is marked finished and the window quits a second later; a second 1044 changes nothing more.
TEST_F(WindowTest, AChildInstallersMessageEndsTheWindowASecondLater) {
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  // Other messages are not taken from other processes: the receiver drops a 1040 (which would carry
  // no record) and the window goes on.
  EXPECT_EQ(testing_support::RunMachineTool(root_.dir(), {"window", "post", std::to_string(handle_), "1040"}).exit_code, 0);
  EXPECT_FALSE(task_->finished());
  for (int i = 0; i < 2; ++i) {
    const auto post = testing_support::RunMachineTool(root_.dir(), {"window", "post", std::to_string(handle_), "1044"});
    ASSERT_EQ(post.exit_code, 0) << post.err;
  }
  ASSERT_TRUE(WaitFor([this] { return task_->finished(); }));
  ASSERT_TRUE(Advance(999ms));
  EXPECT_FALSE(Ended());
  ASSERT_TRUE(Advance(1ms));
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(task_->stops.load(), 1);
}

// Without a task the window shows the install and its end by its own notifications: with no app
// to hand over, the completion quits from the installing card; after a refusal's quit no
// completion follows.
TEST_F(WindowTest, WithoutATaskTheWindowCompletesByItself) {
  config::GlobalConfig().install_config.auto_authorize = 1;
  ASSERT_TRUE(Start(std::nullopt));
  ASSERT_TRUE(Click("install_btn"));
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(window_->current_card(), "installing_card");
  EXPECT_TRUE(world_.Boxes().empty());
}

// Each notification tells whether it was posted: a window that is not there (yet, or any more)
// takes none, and the copy is freed (the leak checker would see it).
TEST_F(WindowTest, NotificationsSayWhetherTheyWerePosted) {
  window_ = std::make_shared<InstallWindow>(Services());
  EXPECT_FALSE(window_->NotifyInstallEvent({.code = impl::kInstStatusDownloading, .percent = 10}));
  EXPECT_FALSE(window_->NotifyAppInstallState({}));
  EXPECT_FALSE(window_->NotifyInstallerParamsChange({}));
  EXPECT_FALSE(ui::PostMessage(0, InstallCtrlMsg));

  ASSERT_TRUE(Start(std::nullopt));
  EXPECT_TRUE(window_->NotifyInstallEvent({.code = impl::kInstStatusDownloading, .percent = 10}));
  EXPECT_TRUE(window_->NotifyAppInstallState({}));
  EXPECT_TRUE(window_->NotifyInstallerParamsChange({.show = true}));
  window_->Close(1);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_FALSE(window_->NotifyInstallEvent({.code = impl::kInstStatusDownloading, .percent = 10}));
  EXPECT_FALSE(window_->NotifyAppInstallState({}));
  EXPECT_FALSE(window_->NotifyInstallerParamsChange({}));
}

TEST_F(WindowTest, TheAppsDetailsNameTheAppCard) {
  config::GConfig& config = config::GlobalConfig();
  config.install_config.app_id = "com.example.game";
  config.fetch_app_detail = true;
  world_.detail = data::AppDetail{"com.example.game", "Star Game", "", "http://icons.example/g.png", 2};
  ASSERT_TRUE(Start(std::nullopt));
  ASSERT_TRUE(WaitFor([this] { return Control("app_install_name_label")->text == u"Star Game"; }));
  EXPECT_TRUE(Control("app_logo_card")->shown);
  EXPECT_FALSE(Control("main_logo_card")->shown);
  EXPECT_EQ(Control("app_install_tips_label")->text, u"安装QuillonTessaro，在电脑端使用Star Game");
  EXPECT_EQ(config.install_config.app_type, 2);
  EXPECT_EQ(config.install_config.display_name, "Star Game");
  EXPECT_TRUE(base::WideToUtf8(window_->app_icon_path()).ends_with("\\install-resources\\com.example.game.png"));
  EXPECT_EQ(Control("app_label")->background_image, base::WideToUtf8(window_->app_icon_path()));
}

TEST_F(WindowTest, AnIconThatIsNoSmallPngIsRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"not a PNG", "<html>not found</html>"}, {"too large", Png(8, 8, 0xFF000000) + std::string(2 << 20, 'x')}};
  config::GConfig& config = config::GlobalConfig();
  config.install_config.app_id = "com.example.game";
  config.fetch_app_detail = true;
  world_.detail = data::AppDetail{"com.example.game", "Star Game", "", "http://icons.example/g.png", 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world_.icon_bytes = c.bytes;
    config.install_config.display_name = "";  // the last case's details named the app: wait for this one's
    ASSERT_TRUE(Start(std::nullopt));
    ASSERT_TRUE(WaitFor([this] { return Control("app_install_name_label")->text == u"Star Game"; }));
    EXPECT_TRUE(window_->app_icon_path().empty());
    EXPECT_EQ(Control("app_label")->background_image, "img/sdk_zqv.png");
    window_->Close(1);
    ASSERT_TRUE(WaitForEnd());
    ResetQuitGuardForTesting();
  }
}

// An app that the store names while the window is hidden: once its details were asked for, the app
// card takes their name (or keeps the window's when none came) and the app's icon (or the store's
// picture without one), whatever card is on show.
TEST_F(WindowTest, AnAppNamedWhileHiddenGetsItsNameAndIconOnTheAppCard) {
  struct Case {
    const char* what;
    bool found;
    bool icon;
    const char16_t* name;
  } cases[] = {
      {"details and icon", true, true, u"New Game"},
      {"details without icon", true, false, u"New Game"},
      {"no details", false, false, u"QuillonTessaro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config::GConfig& config = config::GlobalConfig();
    config.install_config.app_id.reset();  // the store alone at first
    config.install_config.display_name.reset();
    config.install_config.auto_authorize = 1;
    world_.detail.reset();
    if (c.found) world_.detail = data::AppDetail{"com.new.game", "New Game", "", "http://icons.example/n.png", 2};
    world_.download_succeeds = [icon = c.icon](const std::string&) { return icon; };
    ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
    ASSERT_TRUE(Click("install_btn"));
    ASSERT_EQ(window_->current_card(), "installing_card");
    const std::string icon = base::WideToUtf8(platform::winpath::Join(base::GetProductTempDir(2), u"com.new.game.png"));
    const std::string picture = c.icon ? icon : "img/sdk_zqv.png";

    window_->NotifyInstallerParamsChange({.app_id = "com.new.game", .show = false});
    ASSERT_TRUE(WaitFor([&] { return Control("app_label")->background_image == picture; }))
        << Control("app_label")->background_image;
    EXPECT_EQ(Control("app_install_name_label")->text, c.name);
    task_->Release();
    window_->Close(1);
    ASSERT_TRUE(WaitForEnd());
    ResetQuitGuardForTesting();
  }
}

TEST_F(WindowTest, AppIdsThatAreNoPackageNamesAreNotAskedFor) {
  config::GConfig& config = config::GlobalConfig();
  config.fetch_app_detail = true;
  for (const char* app_id : {"com.pczqvsdk.install.123", "../../Windows/evil", ""}) {
    config.install_config.app_id = app_id;
    window_ = std::make_shared<InstallWindow>(Services());
  }
  window_.reset();
  EXPECT_TRUE(world_.app_detail_asks.empty());
}

TEST(InstallUiFormat, ByteSizes) {
  struct Case {
    uint64_t bytes;
    const char16_t* text;
  } cases[] = {{0, u"0.00 B"},          {1023, u"1023.00 B"},         {1536, u"1.50 KB"},
               {1ull << 20, u"1.00 MB"}, {1ull << 30, u"1.00 GB"},      {(1ull << 40) * 3 / 2, u"1.50 TB"}};
  for (const Case& c : cases) EXPECT_EQ(InstallUI::FormatByteSize(c.bytes), c.text) << c.bytes;
}

// The flow's lines reach the window's own progress line and bar: the download in the skin's colour,
// a failure in red with the close button given back, a later line in the skin's colour again.
TEST_F(WindowTest, TheInstallsLinesAndItsFailureOnTheProgressLine) {
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  ASSERT_TRUE(Click("authorize_option"));
  ASSERT_TRUE(Click("install_btn"));
  window_->NotifyInstallEvent({.code = impl::kInstStatusDownloading, .component_type = 1, .percent = 40.5});
  ASSERT_TRUE(WaitFor([this] { return Control("installing_progress")->value == 40; }));
  EXPECT_EQ(Control("installing_precent_label")->text, u"40.50% 正在下载Tessaro组件，请稍候...");
  EXPECT_EQ(Control("installing_precent_label")->text_color, 0xFFBDBCBFu);

  window_->NotifyInstallEvent({.code = impl::kInstStatusInstallStart, .component_count = 1});
  ASSERT_TRUE(WaitFor([this] { return !Control("close_btn")->visible; }));
  config::GlobalConfig().exit_code.store(2);
  window_->NotifyInstallEvent({.code = impl::kInstStatusError});
  ASSERT_TRUE(WaitFor([this] { return Control("installing_precent_label")->text_color == 0xFFFF3F3Fu; }));
  EXPECT_EQ(Control("installing_precent_label")->text, u"网络下载失败，请检查网络后重新安装[2]");
  EXPECT_TRUE(Control("close_btn")->visible);
  EXPECT_FALSE(Ended());  // no rollback asked: the window stays until it is closed

  window_->NotifyInstallEvent({.code = impl::kInstStatusInstalling, .component_type = 1});
  ASSERT_TRUE(WaitFor([this] { return Control("installing_precent_label")->text_color == 0xFFBDBCBFu; }));
  EXPECT_EQ(Control("installing_precent_label")->text, u"正在安装Tessaro组件，请稍候...");
  EXPECT_EQ(Control("installing_progress")->value, 100);
  task_->Release();
}

// The wait for the store's client asks for the completion card through the window's gate: the card
// ends the window; once the window has gone the same request does nothing.
TEST_F(WindowTest, TheCompletionCardComesThroughTheGateWhileTheWindowLives) {
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  ASSERT_TRUE(Click("authorize_option"));
  ASSERT_TRUE(Click("install_btn"));
  const std::function<void()> show_completion = window_->CompletionCardPoster();
  std::thread([&] { show_completion(); }).join();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(window_->current_card(), "install_complete_card");
  task_->Release();
  window_.reset();
  show_completion();  // the window has gone: nothing to touch
}

// The notice that another installer runs stands alone, over no window, with the built-in group.
TEST_F(WindowTest, TheOtherInstallersNoticeStandsAlone) {
  ASSERT_TRUE(Start([](ScriptedTask& task) { task.Hold(); }));
  window_->NotifyInstallEvent({.code = impl::kInstStatusAnotherInstaller});
  ASSERT_TRUE(WaitForEnd());
  const std::vector<MessageBoxRequest> boxes = world_.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].parent, 0u);
  EXPECT_EQ(boxes[0].card_id, "existing_install_card");
  EXPECT_EQ(boxes[0].source_card_id, "none_card");
  EXPECT_EQ(boxes[0].content, u"检测到有另一安装进程运行中。");
  task_->Release();
}

}  // namespace
}  // namespace window_test

}  // namespace wrapper
