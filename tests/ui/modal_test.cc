// Modal runs: the code given to Close, swallowed closes, boxes opened inside boxes, an owner closed
// under its open boxes, a box without an owner, and an owner refusing input while its box runs.
#include <gtest/gtest.h>

#include <thread>

#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"

namespace {

// Both skins have a button named "ok", so a click by name works on the main window and on a box
// alike. Only the main skin has "cancel".
const char kModalSkin[] =
    R"(<Window size="300,200"><Button name="ok" height="40"/><Button name="cancel" height="40"/></Window>)";
const char kBoxSkin[] = R"(<Window size="200,100"><Button name="ok" height="40"/></Window>)";

class Modal : public testing::Test {
 protected:
  // The root serves the two skins from memory under the file names that the TestWindows below are
  // given.
  ui_test::HeadlessRoot root_{{{"window.xml", kModalSkin}, {"box.xml", kBoxSkin}}};
};

TEST_F(Modal, ARunReturnsTheCodeOfTheCloseThatEndedIt) {
  const struct {
    const char* what;
    std::vector<int> closes;  // posted one after another
    int swallowed;            // how many of the first closes OnClose swallows
    int result;
  } cases[] = {
      {"confirm", {1}, 0, 1},
      {"cancel", {2}, 0, 2},
      {"the close button", {8}, 0, 8},
      {"a swallowed close, then another", {1, 8}, 1, 8},
      {"every close swallowed but the last", {3, 4, 5}, 2, 5},
  };
  for (const auto& c : cases) {
    ui_test::TestWindow window;
    ASSERT_TRUE(window.Create(0, u"Box", {}));
    // swallow counts down once per close. handled is true while it was still above 0. With {3, 4,
    // 5} and 2 swallowed: 3 and 4 are handled, 5 is not, and the run returns 5.
    int swallow = c.swallowed;
    window.on_close = [&](int, bool& handled) { handled = swallow-- > 0; };
    // The closes are issued before the run starts, and the run handles them in order.
    for (int code : c.closes) window.Close(code);
    EXPECT_EQ(window.ShowModal(), c.result) << c.what;
    // closes records every code given to on_close, including the swallowed ones.
    EXPECT_EQ(window.closes, c.closes) << c.what;
    EXPECT_TRUE(window.IsDestroyed()) << c.what;
    // Once the run has destroyed the window, a second ShowModal returns -1 at once.
    EXPECT_EQ(window.ShowModal(), -1) << c.what << ": no second run of a window that is gone";
  }
}

TEST_F(Modal, AClickOrTheFramesCloseEndsTheRun) {
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Box", {}));
  window.on_notify = [&](ui::Notification& n) {
    if (n.type == ui::kNotifyClick && n.sender->name() == "ok") window.Close(1);
  };
  // The message posted below makes on_message click "ok". The click reaches on_notify, which
  // closes with 1.
  window.on_message = [&](uint32_t, uintptr_t, intptr_t) { ui::KitDriver().Click(window.GetHandle(), "ok"); };
  ui::PostMessage(window.GetHandle(), 1042);
  EXPECT_EQ(window.ShowModal(), 1);

  ui_test::TestWindow framed;
  ASSERT_TRUE(framed.Create(0, u"Box", {}));
  // RequestClose acts like the frame's close: the run ends with kFrameCloseCode, and on_close sees
  // that code exactly once.
  framed.on_message = [&](uint32_t, uintptr_t, intptr_t) { EXPECT_TRUE(ui::KitDriver().RequestClose(framed.GetHandle())); };
  ui::PostMessage(framed.GetHandle(), 1042);
  EXPECT_EQ(framed.ShowModal(), ui::kFrameCloseCode);
  EXPECT_EQ(framed.closes, std::vector<int>{ui::kFrameCloseCode});
}

TEST_F(Modal, AQuitWhileTwoBoxesAreOpenEndsAllThreeRuns) {
  ui_test::TestWindow main("window.xml", "main_window");
  ASSERT_TRUE(main.Create(0, u"Main", {}));
  const ui::WindowHandle main_handle = main.GetHandle();
  ui_test::TestWindow quit_box("box.xml", "quit_box");
  ui_test::TestWindow failure_box("box.xml", "failure_box");
  std::vector<std::string> order;
  int quit_code = -1;
  int failure_code = -1;
  // Each case runs inside the run opened by the case before it, so three runs are nested. When
  // main closes, the innermost unwinds first. That is why "quit asked" comes first, then the
  // failure box ends, then the quit box.
  main.on_message = [&](uint32_t message, uintptr_t, intptr_t) {
    switch (message) {
      case 1040:  // the quit question
        ASSERT_TRUE(quit_box.Create(main_handle, u"Quit", {}));
        ui::PostMessage(main_handle, 1041);
        quit_code = quit_box.ShowModal();
        order.push_back("quit box ended");
        break;
      case 1041:  // a failure arrives behind the open quit box
        ASSERT_TRUE(failure_box.Create(main_handle, u"Failed", {}));
        ui::PostMessage(main_handle, 1042);
        failure_code = failure_box.ShowModal();
        order.push_back("failure box ended");
        break;
      case 1042:  // both boxes open: the main window takes no input, the newest box does
        // With boxes open, the main window refuses both a click and a close request, while the
        // newest box accepts a click.
        EXPECT_FALSE(ui::KitDriver().Click(main_handle, "ok"));
        EXPECT_FALSE(ui::KitDriver().RequestClose(main_handle));
        EXPECT_TRUE(ui::KitDriver().Click(failure_box.GetHandle(), "ok"));
        main.Close(1);
        order.push_back("quit asked");
        break;
    }
  };
  ui::PostMessage(main_handle, 1040);
  // main ends with its own code, 1. Both boxes end with kFrameCloseCode.
  EXPECT_EQ(main.ShowModal(), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"quit asked", "failure box ended", "quit box ended"}));
  EXPECT_EQ(quit_code, ui::kFrameCloseCode);
  EXPECT_EQ(failure_code, ui::kFrameCloseCode);
  EXPECT_TRUE(quit_box.IsDestroyed());
  EXPECT_TRUE(failure_box.IsDestroyed());
  // The box keeps its owner handle after it is destroyed.
  EXPECT_EQ(quit_box.GetOwner(), main_handle);
  // The owner's end took the boxes without asking them.
  EXPECT_TRUE(quit_box.closes.empty());
}

TEST_F(Modal, ClosingAnInnerBoxReturnsToTheOuterOneAndThenToTheOwner) {
  ui_test::TestWindow main("window.xml", "main_window");
  ASSERT_TRUE(main.Create(0, u"Main", {}));
  ui_test::TestWindow outer("box.xml", "outer_box");
  ui_test::TestWindow inner("box.xml", "inner_box");
  std::vector<int> codes;
  main.on_message = [&](uint32_t message, uintptr_t, intptr_t) {
    if (message == 1) {
      // The outer box's on_message is set before 7 is posted, so the handler is in place when the
      // message arrives.
      outer.Create(main.GetHandle(), u"Outer", {});
      outer.on_message = [&](uint32_t, uintptr_t, intptr_t) {
        inner.Create(outer.GetHandle(), u"Inner", {});
        // The close is queued before the inner run starts, so that run returns 2 as soon as it
        // handles it.
        inner.Close(2);
        codes.push_back(inner.ShowModal());
        // Back in the outer box's run: the inner box's owner takes input again.
        EXPECT_TRUE(ui::KitDriver().Click(outer.GetHandle(), "ok"));
        outer.Close(1);
      };
      ui::PostMessage(outer.GetHandle(), 7);
      // The codes arrive innermost first, giving 2, 1, 3.
      codes.push_back(outer.ShowModal());
      // After the outer box's run ends, the main window takes input again.
      EXPECT_TRUE(ui::KitDriver().Click(main.GetHandle(), "ok"));
      main.Close(3);
    }
  };
  ui::PostMessage(main.GetHandle(), 1);
  codes.push_back(main.ShowModal());
  EXPECT_EQ(codes, (std::vector<int>{2, 1, 3}));
}

TEST_F(Modal, ABoxWithoutAnOwnerRunsBeforeAnyMainWindow) {
  // The test needs no windows to exist yet, so that the box below truly has no main window to
  // belong to.
  ASSERT_TRUE(ui::KitDriver().Windows().empty());
  ui_test::TestWindow box("box.xml", "existing_install_box");
  ASSERT_TRUE(box.Create(0, u"提示", {}));
  // The box is 200 × 100, so it lands at (1920 − 200) / 2 = 860 and (1040 − 100) / 2 = 470.
  box.CenterWindow();
  EXPECT_EQ(box.GetOwner(), 0u);
  // Centred on the headless work area (1920 x 1040).
  EXPECT_EQ(box.GetPosition(), (ui::Point{860, 470}));
  // The close is queued before the run, so the run returns 8 straight away.
  box.Close(8);
  EXPECT_EQ(box.ShowModal(), 8);

  // An owner that is no window of this thread is none.
  std::thread other([&] {
    ui_test::TestWindow stray("box.xml", "stray_box");
    // 0x7654321 is no window made on this thread, so the box is left without an owner.
    ASSERT_TRUE(stray.Create(0x7654321, u"Stray", {}));
    EXPECT_EQ(stray.GetOwner(), 0u);
  });
  other.join();
}

TEST_F(Modal, ABoxIsCentredOverItsOwnerWithinTheWorkArea) {
  // The owner is 300 × 200, and the box is 200 × 100 centred on it, then clamped to the work area.
  // Owner at (100, 100): centre (250, 200), box at (150, 150). Owner at (−200, −150): the box
  // would be at (−150, −150) and is clamped to (0, 0). Owner at (1800, 1000): the box would be at
  // (1850, 1050) and is clamped to 1920 − 200 = 1720 and 1040 − 100 = 940.
  for (const auto& [owner_at, box_at] : std::vector<std::pair<ui::Point, ui::Point>>{
           {{100, 100}, {150, 150}}, {{-200, -150}, {0, 0}}, {{1800, 1000}, {1720, 940}}}) {
    ui_test::TestWindow owner("window.xml", "main_window");
    ASSERT_TRUE(owner.Create(0, u"Main", {owner_at, std::nullopt}));
    owner.ShowWindow(true);
    ui_test::TestWindow box("box.xml", "box");
    ASSERT_TRUE(box.Create(owner.GetHandle(), u"Box", {}));
    box.CenterWindow();
    EXPECT_EQ(box.GetPosition(), box_at);
  }
}

TEST_F(Modal, ClosingTheOwnerFromAnotherThreadEndsItsBoxesRun) {
  // The windows belong to the thread that makes them; the test's thread only asks for the close.
  ui_test::TestWindow main("window.xml", "threaded_main");
  ui_test::TestWindow box("box.xml", "threaded_box");
  int box_code = -1;
  int main_code = -1;
  // Both windows are created on this thread, and the box's run nests inside main's run there.
  std::thread ui_thread([&] {
    ASSERT_TRUE(main.Create(0, u"Main", {}));
    main.on_message = [&](uint32_t, uintptr_t, intptr_t) {
      ASSERT_TRUE(box.Create(main.GetHandle(), u"Box", {}));
      box_code = box.ShowModal();
    };
    ui::PostMessage(main.GetHandle(), 1040);
    main_code = main.ShowModal();
  });
  // A nonzero handle means the box has been created, so the close below arrives while the box's
  // run is going.
  ASSERT_NE(ui_test::WaitForWindow("threaded_box"), 0u);
  main.Close(1);
  // Joining first makes the codes written on the other thread visible before they are read.
  ui_thread.join();
  EXPECT_EQ(box_code, ui::kFrameCloseCode);
  EXPECT_EQ(main_code, 1);
  EXPECT_TRUE(box.IsDestroyed());
}

}  // namespace
