// The message box as a user meets it: the caller's texts, one or two buttons, the close codes, the
// clicks and the exposure it reports, the help link, its owner, and what its confirm tells the store
// SDK.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <nlohmann/json.hpp>

#include "ipc/ipc_context.h"
#include "ipc/ipc_ids.h"
#include "platform/core/process_env.h"
#include "src/wrapper/tiny_message_box.h"
#include "tests/support/child_process.h"
#include "tests/support/json_lines.h"
#include "tests/support/run_program.h"
#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "tests/wrapper/box_test_support.h"
#include "ui/image.h"

namespace wrapper {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using box_test::BoxTest;
using box_test::kGroup;

const std::vector<std::string> kElements{"close_btn", "confirm_btn", "cancel_btn", "feedback_label", "feedback_icon"};

std::function<int()> QuitBox(const std::string& card_id = "quit_install_card", const std::u16string& cancel = u"取消") {
  return [card_id, cancel] {
    return TinyMessageBox::Show(0, card_id, "installing_card", u"退出安装", u"确定要退出安装QuillonTessaro程序吗？", kGroup,
                                u"退出", cancel);
  };
}

std::vector<std::string> ElementsOf(const std::vector<testing_support::LoggedEvent>& events) {
  std::vector<std::string> elements;
  for (const auto& event : events) elements.push_back(event.params.at("element_id"));
  return elements;
}

class MessageBox : public BoxTest {};

TEST_F(MessageBox, ShowsTheCallersTextsUnderTheProductsTitle) {
  struct Case {
    const char* display_name;
    const char16_t* caption;
  } cases[] = {{"", u"QuillonTessaro"}, {"快游", u"快游"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display_name);
    config::GlobalConfig().install_config.display_name = c.display_name;
    ASSERT_NE(Open(QuitBox(), "velmora_install_messagebox"), 0u);
    const ui::WindowSummary summary = Summary();
    EXPECT_EQ(summary.caption, c.caption);
    EXPECT_EQ(summary.width, 464);
    EXPECT_EQ(summary.height, 220);
    EXPECT_TRUE(summary.visible);
    EXPECT_EQ(Control("title_label")->text, u"退出安装");
    EXPECT_EQ(Control("content_label")->text, u"确定要退出安装QuillonTessaro程序吗？");
    EXPECT_EQ(Control("confirm_btn")->text, u"退出");
    EXPECT_EQ(Control("cancel_btn")->text, u"取消");
    EXPECT_TRUE(Control("cancel_btn")->shown);
    EXPECT_TRUE(ui::KitDriver().Click(box_, "close_btn"));
    EXPECT_EQ(Result(), TinyMessageBox::kClosed);
  }
}

// Each button's code, the click it reports (once: a button is spent by its click), and the exposure
// of the box's elements from its opening to its end.
TEST_F(MessageBox, ButtonsCloseWithTheirCodesAndReportTheirClicks) {
  struct Case {
    const char* button;
    int code;
  } cases[] = {{"confirm_btn", 1}, {"cancel_btn", 2}, {"close_btn", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const std::string card = std::string("card_of_") + c.button;
    ASSERT_NE(Open(QuitBox(card), "velmora_install_messagebox"), 0u);
    EXPECT_EQ(Events("nv_imp", card).size(), kElements.size());
    EXPECT_TRUE(Events("nv_imp_end", card).empty()) << "the end comes with the box's end";
    EXPECT_TRUE(ui::KitDriver().Click(box_, c.button));
    EXPECT_EQ(Result(), c.code);

    const auto begins = Events("nv_imp", card);
    const auto ends = Events("nv_imp_end", card);
    EXPECT_EQ(ElementsOf(begins), kElements);
    EXPECT_EQ(ElementsOf(ends), kElements);
    for (const auto& event : ends) EXPECT_EQ(event.params.at("source_card_id"), "installing_card");
    const auto clicks = Events("nv_clck", card);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].params.at("element_id"), c.button);
    EXPECT_EQ(clicks[0].params.at("source_card_id"), "installing_card");
    EXPECT_EQ(clicks[0].params.at("page_id"), "popup_install");
    EXPECT_TRUE(help_.Asked().empty());
  }
}

// The help icon and its label open the join link with a diagnosis; the box stays open.
TEST_F(MessageBox, TheHelpLinkOpensTheJoinLinkWithADiagnosisAndTheBoxStays) {
  ASSERT_NE(Open(QuitBox("removeable_tip_card"), "velmora_install_messagebox"), 0u);
  EXPECT_TRUE(ui::KitDriver().Click(box_, "feedback_icon"));
  EXPECT_TRUE(ui::KitDriver().Click(box_, "feedback_label"));
  EXPECT_TRUE(Summary().modal) << "the box is still open";
  EXPECT_EQ(help_.Asked(), (std::vector<std::string>{"url " + kGroup.link + " diagnosis", "url " + kGroup.link + " diagnosis"}));
  EXPECT_EQ(ElementsOf(Events("nv_clck", "removeable_tip_card")), (std::vector<std::string>{"feedback_icon", "feedback_label"}));
  EXPECT_TRUE(ui::KitDriver().Click(box_, "cancel_btn"));
  EXPECT_EQ(Result(), TinyMessageBox::kCancelled);
}

// Without a cancel text the confirm button stands alone where the pair ended (the skin's pictures
// are plain colours here, so the button's picture is found on the frame by its colour).
class LoneButton : public BoxTest {
 protected:
  LoneButton() : BoxTest(ui_test::MakeZip(ui_test::BoxSkinEntries())) {}
};

TEST_F(LoneButton, ConfirmStandsWhereThePairEnded) {
  struct Case {
    const char16_t* cancel;
    ui::Rect confirm;
  } cases[] = {{u"取消", {210, 156, 112, 40}}, {u"", {320, 156, 112, 40}}};
  for (const Case& c : cases) {
    ASSERT_NE(Open(QuitBox("existing_install_card", c.cancel), "velmora_install_messagebox"), 0u);
    EXPECT_EQ(Control("cancel_btn")->shown, c.cancel[0] != 0);
    const fs::path shot = root_.dir() / "lone.png";
    ASSERT_TRUE(ui::KitDriver().Screenshot(box_, shot.string()));
    const ui::Surface frame = ui::AdoptSurface(cairo_image_surface_create_from_png(shot.c_str()));
    // The confirm picture's colour, read where the button stands in the skin's two-button layout.
    const uint32_t confirm_color = ui_test::PixelAt(frame, c.confirm.x + 2, c.confirm.y + 2);
    int left = 464, right = -1;
    for (int y = c.confirm.y; y < c.confirm.bottom(); ++y) {
      for (int x = 0; x < 464; ++x) {
        if (ui_test::PixelAt(frame, x, y) != confirm_color) continue;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    EXPECT_EQ(left, c.confirm.x);
    EXPECT_EQ(right + 1, c.confirm.right());
    EXPECT_TRUE(ui::KitDriver().Click(box_, "confirm_btn"));
    EXPECT_EQ(Result(), TinyMessageBox::kConfirmed);
  }
}

// With both texts empty only the close button ends the box.
TEST_F(MessageBox, WithoutButtonTextsOnlyTheCloseButtonEndsIt) {
  ASSERT_NE(Open([] { return TinyMessageBox::Show(0, "tip_card", "none_card", u"提示", u"内容", kGroup, u"", u""); },
                 "velmora_install_messagebox"),
            0u);
  EXPECT_FALSE(ui::KitDriver().Click(box_, "confirm_btn"));
  EXPECT_FALSE(ui::KitDriver().Click(box_, "cancel_btn"));
  EXPECT_TRUE(ui::KitDriver().Click(box_, "close_btn"));
  EXPECT_EQ(Result(), TinyMessageBox::kClosed);
}

// The title and the text in CJK, drawn: the frame is the box's size and both labels carry ink.
TEST_F(MessageBox, DrawsItsCjkTitleAndText) {
  ASSERT_NE(Open([] {
              return TinyMessageBox::Show(0, "existing_install_card", "none_card", u"下载提示",
                                          u"检测到有另一安装进程运行中。", kGroup, u"确认", u"");
            },
            "velmora_install_messagebox"),
            0u);
  const fs::path shot = root_.dir() / "messagebox.png";
  ASSERT_TRUE(ui::KitDriver().Screenshot(box_, shot.string()));
  const ui::Surface frame = ui::AdoptSurface(cairo_image_surface_create_from_png(shot.c_str()));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(frame.get()), 464);
  EXPECT_EQ(cairo_image_surface_get_height(frame.get()), 220);
  // White title glyphs on the dark background; the grey content glyphs below them.
  auto bright_pixels = [&](const ui::Rect& area, uint32_t at_least) {
    int count = 0;
    for (int y = area.y; y < area.bottom(); ++y) {
      for (int x = area.x; x < area.right(); ++x) {
        const uint32_t p = ui_test::PixelAt(frame, x, y);
        if (((p >> 16) & 0xFF) >= at_least && ((p >> 8) & 0xFF) >= at_least && (p & 0xFF) >= at_least) ++count;
      }
    }
    return count;
  };
  EXPECT_GT(bright_pixels({24, 32, 416, 34}, 0xF0), 100) << "the title";
  EXPECT_GT(bright_pixels({24, 74, 416, 30}, 0xB0), 100) << "the text";
  if (const char* keep = std::getenv("TESSARO_KEEP_SCREENSHOTS")) {
    fs::copy_file(shot, fs::path(keep) / "messagebox.png", fs::copy_options::overwrite_existing);
  }
  EXPECT_TRUE(ui::KitDriver().Click(box_, "confirm_btn"));
  EXPECT_EQ(Result(), TinyMessageBox::kConfirmed);
}

// A box over the installer window belongs to it: the window's close ends the box's run first (code
// 0) and the box still reports its end.
TEST_F(MessageBox, IsOwnedByItsParentWindow) {
  int box_code = -1, window_code = -1;
  std::atomic<ui::WindowHandle> parent{0};
  std::atomic<ui_test::TestWindow*> installer_window{nullptr};
  std::thread ui_thread([&] {
    ui_test::TestWindow window("velmor_install_feedback_box.xml", "velmora_install");
    ASSERT_TRUE(window.Create(0, u"Installer", {}));
    parent = window.GetHandle();
    installer_window = &window;
    window.on_message = [&](uint32_t, uintptr_t, intptr_t) {
      box_code = TinyMessageBox::Show(parent, "quit_install_card", "installing_card", u"退出安装", u"确定吗？", kGroup,
                                      u"退出", u"取消");
    };
    window_code = window.ShowModal();
  });
  ASSERT_NE(ui_test::WaitForWindow("velmora_install"), 0u);
  ASSERT_TRUE(ui::PostMessage(parent, 1040));
  ASSERT_NE(ui_test::WaitForWindow("velmora_install_messagebox"), 0u);
  installer_window.load()->Close(5);
  ui_thread.join();
  EXPECT_EQ(box_code, ui::kFrameCloseCode);
  EXPECT_EQ(window_code, 5);
  EXPECT_EQ(Events("nv_imp_end", "quit_install_card").size(), kElements.size());
}

// Confirm tells the store SDK, in either naming, that the install is cancelled, whatever the box
// asked; the close button tells it nothing.
TEST_F(MessageBox, ConfirmTellsBothSdksOfTheCancelAndCloseTellsNothing) {
  if (testing_support::RanInOwnProcess()) return;  // it starts the process's IPC
  if (!platform::IsElevated()) GTEST_SKIP() << "the elevated SDK needs an elevated test";
  config::GlobalConfig().sdk_product = "demo";
  const std::string peer = testing_support::BinPath("tessaro-ipc-peer").string();
  const fs::path elevated_file = root_.dir() / "elevated.jsonl", session_file = root_.dir() / "session.jsonl";
  auto elevated = testing_support::ChildProcess::Spawn({peer, "--type", "20001", "--record", elevated_file.string()});
  auto session = testing_support::ChildProcess::Spawn({peer, "--type", "20001", "--record", session_file.string()},
                                                      {std::string(platform::kNotElevatedEnv) + "=1"});
  ASSERT_TRUE(elevated->WaitForLine("ready") && session->WaitForLine("ready"));
  ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);

  ASSERT_NE(Open(QuitBox("quit_install_card"), "velmora_install_messagebox"), 0u);
  EXPECT_TRUE(ui::KitDriver().Click(box_, "close_btn"));
  EXPECT_EQ(Result(), TinyMessageBox::kClosed);
  // A mere tip, confirmed.
  ASSERT_NE(Open(QuitBox("removeable_tip_card", u""), "velmora_install_messagebox"), 0u);
  EXPECT_TRUE(ui::KitDriver().Click(box_, "confirm_btn"));
  EXPECT_EQ(Result(), TinyMessageBox::kConfirmed);

  for (const fs::path& file : {elevated_file, session_file}) testing_support::WaitForJsonLines(file, 1);
  ipc::Uninit(ipc::IpcContext::Instance(), false);
  for (auto* peer_process : {elevated.get(), session.get()}) {
    peer_process->Kill(SIGTERM);
    EXPECT_EQ(peer_process->Wait(), 0);
  }
  for (const fs::path& file : {elevated_file, session_file}) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<json> packets = testing_support::ReadJsonLines(file);
    ASSERT_EQ(packets.size(), 1u) << "the closed box sent nothing";
    EXPECT_EQ(packets[0].at("from"), ipc::VezkInstaller);
    EXPECT_EQ(packets[0].at("to"), ipc::VezkPczqvSdk);
    EXPECT_EQ(packets[0].at("msg_id"), ipc::kMsgInstallerState);
    EXPECT_EQ(packets[0].at("handle_self_ipc"), true);
    // The data is a string holding the compact JSON text, not an object.
    EXPECT_EQ(packets[0].at("data"), json(R"({"product_id":"demo","state":"cancel_install"})"));
  }
}

}  // namespace

}  // namespace wrapper
