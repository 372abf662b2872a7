// The message box's and the feedback box's skins as the build packs them: sizes, frame, controls,
// pictures, fonts, colours and fixed texts, and the single-button placement of the message box.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "ui/option.h"
#include "ui/skin.h"

namespace {

// One row per control to check: the name to look it up by, its kind, its position, and optional
// checks. A font size of 0, a colour of 0 or a null text each skip that check, so a fully
// transparent black text colour can't be asserted this way.
struct Expected {
  const char* name;
  const char* kind;
  ui::Rect pos;
  int font_size;
  uint32_t text_color;
  const char16_t* text;
};

// Checks each row against the live window. The ASSERT_NE returns from this helper only, so a
// control that isn't found ends the checks of the rows after it, but the test still runs on.
void ExpectControls(const ui::WindowBase& box, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    const ui::Control* control = box.FindControl(e.name);
    ASSERT_NE(control, nullptr) << e.name;
    EXPECT_EQ(control->kind(), e.kind) << e.name;
    EXPECT_EQ(control->GetPos(), e.pos) << e.name;
    if (e.font_size != 0) {
      EXPECT_EQ(control->GetTextStyle().font_size, e.font_size) << e.name;
    }
    if (e.text_color != 0) {
      EXPECT_EQ(control->GetTextColor(), e.text_color) << e.name;
    }
    if (e.text != nullptr) {
      EXPECT_EQ(control->GetText(), e.text) << e.name;
    }
  }
}

// Each test gets a fresh HeadlessRoot built from BoxSkinEntries(), and it lives for the whole
// test. Its dir() is where the screenshots are written.
class BoxSkins : public testing::Test {
 protected:
  ui_test::HeadlessRoot root_{ui_test::BoxSkinEntries()};
};

TEST_F(BoxSkins, TheMessageBox) {
  ui_test::TestWindow box("velmor_install_messagebox.xml", "velmora_install_messagebox");
  ASSERT_TRUE(box.Create(0, u"QuillonTessaro", {}));
  // The frame's caption, corners, shadow and background are checked on the skin parsed straight
  // from the source XML. The size is checked both there and on the created window.
  const ui::Skin skin = ui::ParseSkin(ui_test::SourceFile("resources/skin/velmor_install_messagebox.xml"), "box");
  EXPECT_EQ(skin.frame.size, (ui::Size{464, 220}));
  EXPECT_EQ(skin.frame.caption_height, 32);
  EXPECT_EQ(skin.frame.corner_radius, 4);
  EXPECT_EQ(skin.frame.shadow, 2);
  EXPECT_EQ(skin.frame.bk_image, "img/bkg_message.png");
  EXPECT_EQ(box.GetClientSize(), (ui::Size{464, 220}));
  // Worked layout: confirm ends at 210 + 112 = 322, which is where cancel starts, so the pair sits
  // flush and ends at 322 + 112 = 434. An empty text means the label or button starts blank and is
  // filled in later. feedback_label is looked up as a Button despite its name.
  ExpectControls(box, {
                          {"close_btn", "Button", {440, 8, 16, 16}, 0, 0, nullptr},
                          {"title_label", "Label", {24, 32, 416, 34}, 24, 0xFFFFFFFF, u""},
                          {"content_label", "Label", {24, 74, 416, 78}, 16, 0xFFBDBCBF, u""},
                          {"feedback_icon", "Button", {24, 168, 16, 16}, 0, 0, nullptr},
                          {"feedback_label", "Button", {44, 156, 80, 40}, 0, 0, u"加频道反馈"},
                          {"confirm_btn", "Button", {210, 156, 112, 40}, 16, 0xFFFFFFFF, u""},
                          {"cancel_btn", "Button", {322, 156, 112, 40}, 16, 0xFFFFFFFF, u""},
                      });
  // The content text wraps and starts at the top, so a long message grows downwards from y 74.
  const ui::Control* content = box.FindControl("content_label");
  EXPECT_TRUE(content->GetTextStyle().word_wrap);
  EXPECT_EQ(content->GetTextStyle().valign, ui::VAlign::kTop);
  const auto* confirm = box.FindControl<ui::Button>("confirm_btn");
  EXPECT_EQ(confirm->GetNormalImage(), "img/confirm_btn_normal.png");
  EXPECT_EQ(confirm->GetHotImage(), "img/confirm_btn_hover.png");
  EXPECT_EQ(box.FindControl<ui::Button>("cancel_btn")->GetNormalImage(), "img/cancel_btn_normal.png");
  EXPECT_EQ(box.FindControl<ui::Button>("close_btn")->GetHotImage(), "img/close_btn_hover.png");
  EXPECT_EQ(box.FindControl<ui::Button>("feedback_icon")->GetNormalImage(), "img/feedback_icon.png");
  // The caption band drags the box; the close button inside it still clicks.
  EXPECT_TRUE(ui::KitDriver().Click(box.GetHandle(), "close_btn"));

  // The single button of a box without a cancel text stands where the pair ended.
  const int pair_end = box.FindControl("cancel_btn")->GetPos().right();
  // pair_end was read while cancel was still shown, so it is 434. With cancel hidden, confirm is
  // placed by its left padding of 196.
  box.FindControl("cancel_btn")->SetVisible(false);
  // The expected x is 44 + 80 + 196 = 320, so the padding counts from the feedback label's right
  // edge at 124. At width 112 confirm ends at 432, two short of 434, which the tolerance of 2
  // accepts.
  box.FindControl("confirm_btn")->SetPadding({196, 0, 0, 0});
  box.FindControl("title_label")->SetText(u"退出安装");
  box.FindControl("content_label")->SetText(u"确定要退出安装QuillonTessaro程序吗？");
  box.FindControl("confirm_btn")->SetText(u"确定");
  // The screenshot goes into the headless root's folder, which is gone after the test unless it is
  // copied out below.
  const std::string shot = (root_.root().dir() / "messagebox.png").string();
  ASSERT_TRUE(box.Screenshot(shot));
  const ui::Rect single = box.FindControl("confirm_btn")->GetPos();
  EXPECT_EQ(single.x, 44 + 80 + 196);
  EXPECT_NEAR(single.right(), pair_end, 2);
  // TESSARO_KEEP_SCREENSHOTS names a folder to copy the shot into, overwriting any earlier copy.
  // When it is unset nothing is kept.
  if (const char* keep = std::getenv("TESSARO_KEEP_SCREENSHOTS")) {
    std::filesystem::copy_file(shot, std::string(keep) + "/messagebox.png", std::filesystem::copy_options::overwrite_existing);
  }
}

TEST_F(BoxSkins, TheFeedbackBox) {
  ui_test::TestWindow box("velmor_install_feedback_box.xml", "velmora_install_feedback_box");
  ASSERT_TRUE(box.Create(0, u"QuillonTessaro", {}));
  // This box is 10 pixels wider than the message box. Its close button and labels shift or widen
  // by the same 10: 450 instead of 440, and 426 instead of 416.
  EXPECT_EQ(box.GetClientSize(), (ui::Size{474, 220}));
  const ui::Skin skin = ui::ParseSkin(ui_test::SourceFile("resources/skin/velmor_install_feedback_box.xml"), "box");
  EXPECT_EQ(skin.frame.caption_height, 32);
  EXPECT_EQ(skin.frame.corner_radius, 4);
  EXPECT_EQ(skin.frame.shadow, 2);
  EXPECT_EQ(skin.frame.bk_image, "img/bkg_message.png");
  // joinkx_btn spans 222–334 and forum_btn spans 342–454. That leaves an 8-pixel gap between them,
  // unlike the message box's flush pair, and a 20-pixel margin to the right edge at 474.
  ExpectControls(box, {
                          {"close_btn", "Button", {450, 8, 16, 16}, 0, 0, nullptr},
                          {"title_label", "Label", {24, 32, 426, 34}, 24, 0xFFFFFFFF, u"问题反馈或建议"},
                          {"content_label", "Label", {24, 74, 426, 78}, 16, 0xFFBDBCBF,
                           u"若您在使用过程中遇到问题，请加入官方频道，工作人员将会为您解决问题。"},
                          {"diagnosis_option", "Option", {24, 156, 180, 40}, 0, 0, u"复制诊断信息到剪切板"},
                          {"joinkx_btn", "Button", {222, 156, 112, 40}, 16, 0xFFFFFFFF, u"加频道反馈"},
                          {"forum_btn", "Button", {342, 156, 112, 40}, 16, 0xFFFFFFFF, u"去论坛反馈"},
                      });
  // The option to copy diagnosis information starts selected.
  auto* diagnosis = box.FindControl<ui::Option>("diagnosis_option");
  EXPECT_TRUE(diagnosis->IsSelected());
  EXPECT_EQ(box.FindControl<ui::Button>("joinkx_btn")->GetNormalImage(), "img/confirm_btn_normal.png");
  EXPECT_EQ(box.FindControl<ui::Button>("forum_btn")->GetNormalImage(), "img/cancel_btn_normal.png");
  EXPECT_EQ(box.FindControl<ui::Button>("forum_btn")->GetHotImage(), "img/cancel_btn_hover.png");
  const std::string shot = (root_.root().dir() / "feedback_box.png").string();
  ASSERT_TRUE(box.Screenshot(shot));
  if (const char* keep = std::getenv("TESSARO_KEEP_SCREENSHOTS")) {
    std::filesystem::copy_file(shot, std::string(keep) + "/feedback_box.png", std::filesystem::copy_options::overwrite_existing);
  }
  // The text stays inside the content label.
  const ui::Surface frame = ui::AdoptSurface(cairo_image_surface_create_from_png(shot.c_str()));
  const ui::Rect content = box.FindControl("content_label")->GetPos();
  // The strip is 4 pixels tall and lies just under the content label. For the label at 24, 74,
  // 426, 78 it covers x 24–449 and y 152–155.
  const ui::Rect below{content.x, content.bottom(), content.width, 4};
  // The reference colour is sampled at (26, 153) inside the strip. Any glyph spilling past the
  // label's bottom would leave a pixel that differs from it.
  const uint32_t background = ui_test::PixelAt(frame, below.x + 2, below.y + 1);
  for (int y = below.y; y < below.bottom(); ++y) {
    for (int x = below.x; x < below.right(); ++x) EXPECT_EQ(ui_test::PixelAt(frame, x, y), background) << x << "," << y;
  }
}

}  // namespace
