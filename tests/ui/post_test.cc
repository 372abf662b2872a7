// Posting to windows from any thread and from other processes: failed posts leave the record with
// the poster, accepted ones reach the window (or its OnDiscardedMessage when it goes first), and
// hide, show and close asked on other threads happen on the window's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "ui/window_registry.h"

#include "platform/core/win_error.h"
#include "tests/support/run_program.h"
#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"

namespace {

const char kPostSkin[] = R"(<Window size="300,200"><Button name="ok" height="40"/></Window>)";

// A heap record as the window code posts them; counts the live ones.
struct Record {
  static inline std::atomic<int> live{0};
  explicit Record(int v) : value(v) { ++live; }
  ~Record() { --live; }
  int value;
};

class Posts : public testing::Test {
 protected:
  void SetUp() override { Record::live = 0; }
  ui_test::HeadlessRoot root_{{{"window.xml", kPostSkin}}};
};

TEST_F(Posts, AFailedPostLeavesTheRecordWithThePoster) {
  ui_test::TestWindow gone;
  ASSERT_TRUE(gone.Create(0, u"Gone", {}));
  const ui::WindowHandle destroyed = gone.GetHandle();
  gone.Destroy();
  for (ui::WindowHandle handle : {ui::WindowHandle{0}, destroyed, ui::WindowHandle{0x7ffe1234}}) {
    auto* record = new Record(1);
    EXPECT_FALSE(ui::PostMessage(handle, 1040, reinterpret_cast<uintptr_t>(record), 0)) << handle;
    // The kit did not take it: the poster frees it, once.
    EXPECT_EQ(Record::live, 1);
    delete record;
    // No window of another process has these handles either.
    EXPECT_FALSE(ui::PostMessage(handle, 1044)) << handle;
  }
  EXPECT_TRUE(gone.Messages().empty());
}

TEST_F(Posts, AcceptedRecordsReachTheWindowOrItsDiscardHook) {
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Posts", {}));
  auto free_record = [](uint32_t, uintptr_t wparam, intptr_t) { delete reinterpret_cast<Record*>(wparam); };
  window.on_message = [&](uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == 1040) free_record(message, wparam, lparam);
    if (message == 1042) window.Destroy();  // the window goes with a record still queued behind
  };
  window.on_discarded = free_record;
  ASSERT_TRUE(ui::PostMessage(window.GetHandle(), 1040, reinterpret_cast<uintptr_t>(new Record(1))));
  ASSERT_TRUE(ui::PostMessage(window.GetHandle(), 1042));
  ASSERT_TRUE(ui::PostMessage(window.GetHandle(), 1040, reinterpret_cast<uintptr_t>(new Record(2))));
  EXPECT_EQ(Record::live, 2);
  EXPECT_EQ(window.ShowModal(), ui::kFrameCloseCode);
  EXPECT_EQ(Record::live, 0);
  ASSERT_EQ(window.Messages().size(), 2u);
  ASSERT_EQ(window.discarded.size(), 1u);
  EXPECT_EQ(window.discarded[0].message, 1040u);
}

TEST_F(Posts, PostsFromManyThreadsAllArriveInEachPostersOrder) {
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Posts", {}));
  const ui::WindowHandle handle = window.GetHandle();
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  window.on_message = [&](uint32_t message, uintptr_t, intptr_t) {
    if (message == 999) window.Close(1);
  };
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([handle, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(ui::PostMessage(handle, 100 + t, i, -i));
    });
  }
  std::thread last([&] {
    for (std::thread& poster : posters) poster.join();
    ui::PostMessage(handle, 999);
  });
  EXPECT_EQ(window.ShowModal(), 1);
  last.join();
  std::map<uint32_t, std::vector<uintptr_t>> by_poster;
  for (const ui_test::Posted& posted : window.Messages()) {
    if (posted.message != 999) {
      by_poster[posted.message].push_back(posted.wparam);
      EXPECT_EQ(posted.lparam, -static_cast<intptr_t>(posted.wparam));
    }
  }
  ASSERT_EQ(by_poster.size(), static_cast<size_t>(kThreads));
  for (const auto& [message, values] : by_poster) {
    ASSERT_EQ(values.size(), static_cast<size_t>(kEach)) << message;
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(values[i], static_cast<uintptr_t>(i)) << message;
  }
}

TEST_F(Posts, HideShowAndCloseAskedOnAnotherThreadHappenOnTheWindowsThread) {
  ui_test::TestWindow window("window.xml", "threaded_window");
  std::thread::id ui_thread_id;
  int code = -1;
  std::thread ui_thread([&] {
    ASSERT_TRUE(window.Create(0, u"Threaded", {}));
    window.on_close = [&](int, bool&) { ui_thread_id = std::this_thread::get_id(); };
    code = window.ShowModal();
  });
  auto visible = [](bool wanted) {
    return ui_test::WaitForWindow("threaded_window", [wanted](const ui::WindowSummary& w) { return w.modal && w.visible == wanted; });
  };
  ASSERT_NE(visible(true), 0u);
  window.ShowWindow(false);
  EXPECT_NE(visible(false), 0u);
  window.ShowWindow(true);
  EXPECT_NE(visible(true), 0u);
  window.Minimize();
  window.BringToFront();
  window.Close(4);
  ui_thread.join();
  EXPECT_EQ(code, 4);
  EXPECT_EQ(window.closes, std::vector<int>{4});
  EXPECT_NE(ui_thread_id, std::this_thread::get_id());
  // Asked of a window that is gone: nothing happens, nothing breaks.
  window.ShowWindow(false);
  window.Close(1);
}

TEST_F(Posts, AnotherProcessPostsOnlyTheMessagesTheWindowAccepts) {
  ui_test::TestWindow window("window.xml", "velmora_install");
  window.accepted = {1044};
  ASSERT_TRUE(window.Create(0, u"Installer", {}));
  window.on_message = [&](uint32_t message, uintptr_t, intptr_t) {
    if (message == 1044) window.Close(1);
  };
  const std::string handle = std::to_string(window.GetHandle());
  testing_support::ProgramRun found = testing_support::RunMachineTool(root_.root().dir(), {"window", "find", "velmora_install"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_NE(found.out.find(handle), std::string::npos) << found.out;
  // Posts of one process arrive in order: the refused one first, then the accepted one.
  for (const char* message : {"1045", "1044"}) {
    testing_support::ProgramRun post = testing_support::RunMachineTool(root_.root().dir(), {"window", "post", handle, message});
    EXPECT_EQ(post.exit_code, 0) << post.out << post.err;
  }
  EXPECT_EQ(window.ShowModal(), 1);
  EXPECT_EQ(window.Messages(), (std::vector<ui_test::Posted>{{1044, 0, 0}}));
  // Gone with the window.
  testing_support::ProgramRun find = testing_support::RunMachineTool(root_.root().dir(), {"window", "find", "velmora_install"});
  EXPECT_NE(find.exit_code, 0) << find.out;
}

// The message that brings a window to the front, found by class from this process or another:
// the kit shows the window and the window's own hook never sees the message.
TEST_F(Posts, AWindowFoundByClassIsBroughtToTheFrontFromHereOrAnotherProcess) {
  EXPECT_FALSE(ui::BringWindowToFront("velmora_install"));
  for (bool from_another_process : {false, true}) {
    SCOPED_TRACE(from_another_process ? "another process" : "this process");
    ui_test::TestWindow main("window.xml", "main_window");
    main.accepted = {1044};
    ASSERT_TRUE(main.Create(0, u"Main", {}));
    ui_test::TestWindow hidden("window.xml", "velmora_install");
    ASSERT_TRUE(hidden.Create(0, u"Installer", {}));
    hidden.Minimize();
    ASSERT_FALSE(hidden.IsVisible());
    // Posts of one poster arrive in order: by the time `main` hears 1044, the window is up.
    bool visible_then = false;
    main.on_message = [&](uint32_t message, uintptr_t, intptr_t) {
      visible_then = hidden.IsVisible();
      main.Close(1);
    };
    if (from_another_process) {
      const std::string handle = std::to_string(hidden.GetHandle());
      for (const auto& [to, message] : {std::pair{handle, std::to_string(ui::kBringToFrontMessage)},
                                        std::pair{std::to_string(main.GetHandle()), std::string("1044")}}) {
        testing_support::ProgramRun post = testing_support::RunMachineTool(root_.root().dir(), {"window", "post", to, message});
        EXPECT_EQ(post.exit_code, 0) << post.out << post.err;
      }
    } else {
      std::thread([&] {
        EXPECT_TRUE(ui::BringWindowToFront("velmora_install"));
        EXPECT_TRUE(ui::PostMessage(main.GetHandle(), 1044));
      }).join();
    }
    EXPECT_EQ(main.ShowModal(), 1);
    EXPECT_TRUE(visible_then);
    EXPECT_TRUE(hidden.Messages().empty());
  }
}

// Posts that come through the machine's window socket while the window's thread is busy elsewhere:
// a message waits in the queue once however often it comes, so no process can make the queue grow
// without bound; a message that has been handled can come again.
TEST_F(Posts, RepeatedPostsFromAnotherProcessWaitOnce) {
  ui_test::TestWindow busy("window.xml", "velmora_install");
  busy.accepted = {1044, 1045};
  ASSERT_TRUE(busy.Create(0, u"Busy", {}));
  busy.on_message = [&](uint32_t message, uintptr_t, intptr_t) {
    if (message == 1045) busy.Close(1);
  };
  // A window of another thread that closes on 1044: a post to it behind the others shows when the
  // socket's reader has handed all of them on.
  ui_test::TestWindow marker("window.xml", "marker_window");
  marker.accepted = {1044};
  std::thread marker_thread([&] {
    ASSERT_TRUE(marker.Create(0, u"Marker", {}));
    marker.on_message = [&](uint32_t, uintptr_t, intptr_t) { marker.Close(1); };
    marker.ShowModal();
  });
  const ui::WindowHandle marker_handle = ui_test::WaitForWindow("marker_window");
  ASSERT_NE(marker_handle, 0u);

  // Through the socket, as another process's posts come; a full socket queue is tried again.
  auto post = [](ui::WindowHandle window, uint32_t message) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::Result<> posted;
    while (!(posted = ui::WindowRegistry::Instance().PostRemote(window, message)).ok() &&
           posted.error() == platform::kErrorNotEnoughQuota && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return posted.ok();
  };
  constexpr int kPosts = 2000;
  for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(post(busy.GetHandle(), 1044)) << i;
  ASSERT_TRUE(post(busy.GetHandle(), 1045));
  ASSERT_TRUE(post(marker_handle, 1044));
  marker_thread.join();

  EXPECT_EQ(busy.ShowModal(), 1);
  EXPECT_EQ(busy.Messages(), (std::vector<ui_test::Posted>{{1044, 0, 0}, {1045, 0, 0}}));

  // Handled, the message is taken again.
  ui_test::TestWindow again("window.xml", "velmora_install_again");
  again.accepted = {1044, 1045};
  ASSERT_TRUE(again.Create(0, u"Again", {}));
  int heard = 0;
  again.on_message = [&](uint32_t message, uintptr_t, intptr_t) {
    if (message == 1044 && ++heard == 1) {
      EXPECT_TRUE(post(again.GetHandle(), 1044));
    } else if (message == 1044 && heard == 2) {
      EXPECT_TRUE(post(again.GetHandle(), 1045));
    }
    if (message == 1045) again.Close(1);
  };
  ASSERT_TRUE(post(again.GetHandle(), 1044));
  EXPECT_EQ(again.ShowModal(), 1);
  EXPECT_EQ(heard, 2);
}

}  // namespace
