// Text in its control: wrapped or cut (with or without an ellipsis), never drawn outside the
// control, and CJK characters set in the kit's typeface without missing glyphs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/ui/ui_test_support.h"
#include "ui/text_painter.h"

namespace {

// Matches the bkcolor that SkinWithText gives its window, and is passed to InkBox as the
// background colour.
constexpr uint32_t kBackground = 0xFF202020;
const char kLongLatin[] = "Installing the engine takes a while, please keep this window open until it ends";
const char kLongCjk[] = "若您在使用过程中遇到问题，请加入官方频道，工作人员将会为您解决问题。";

// The Label's pos takes edges, not a size, so Rect{20, 20, 120, 30} becomes pos="20,20,140,50".
// `attributes` and `text` are pasted into the XML as they stand, so they must not contain a double
// quote.
std::string SkinWithText(const ui::Rect& at, const std::string& attributes, const std::string& text) {
  return fmt::format(
      R"(<Window size="240,140" bkcolor="#FF202020"><Label name="t" float="true" pos="{},{},{},{}" fontsize="16" textcolor="#FFFFFFFF" {} text="{}"/></Window>)",
      at.x, at.y, at.right(), at.bottom(), attributes, text);
}

// The edges are inclusive, so ink that exactly fills `outer` still counts as inside.
bool Inside(const ui::Rect& inner, const ui::Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
}

TEST(Text, StaysInsideItsControlWhateverItsLength) {
  struct Case {
    const char* what;
    const char* attributes;
    const char* text;
    ui::Rect at;
    int min_ink_height;  // one line of 16-pixel text is about 17 pixels of ink; two, about 38
    int max_ink_height;
  };
  // In the one-line cases only a single line fits in the 30-pixel room, so the ink may be 8 to 22
  // pixels tall. In the wrapped cases that are cut, the ink must not exceed the room's height of
  // 40 or 44.
  const Case cases[] = {
      {"one line cut at the edge", "", kLongLatin, {20, 20, 120, 30}, 8, 22},
      {"one line ending in an ellipsis", R"(endellipsis="true")", kLongLatin, {20, 20, 120, 30}, 8, 22},
      {"Latin wrapped at words", R"(wordwrap="true" valign="top")", kLongLatin, {20, 10, 120, 120}, 60, 120},
      {"CJK wrapped between characters", R"(wordwrap="true" valign="top")", kLongCjk, {20, 10, 120, 120}, 60, 120},
      {"wrapped text taller than its room, cut", R"(wordwrap="true")", kLongCjk, {20, 20, 120, 40}, 30, 40},
      {"wrapped text taller than its room, with an ellipsis", R"(wordwrap="true" endellipsis="true" valign="top")",
       kLongCjk, {20, 20, 120, 44}, 30, 44},
      {"inside its text padding", R"(textpadding="10,8,30,8" wordwrap="true")", kLongCjk, {20, 20, 160, 60}, 30, 44},
  };
  for (const Case& c : cases) {
    const ui::Surface frame = ui_test::RenderSkin(SkinWithText(c.at, c.attributes, c.text));
    const ui::Rect ink = ui_test::InkBox(frame, kBackground);
    // This is checked first because an empty box would say nothing about where the text was drawn.
    EXPECT_FALSE(ink.empty()) << c.what;
    EXPECT_TRUE(Inside(ink, c.at)) << c.what << ": ink " << testing::PrintToString(ink);
    EXPECT_GE(ink.height, c.min_ink_height) << c.what;
    EXPECT_LE(ink.height, c.max_ink_height) << c.what;
  }
  // The padded text keeps off the padding.
  const ui::Rect padded{20, 20, 160, 60};
  // This repeats the last case to check it more tightly: the loop only confined that case's ink to
  // the control's rect, while this confines it to the rect shrunk by the same four padding
  // numbers.
  const ui::Rect ink = ui_test::InkBox(
      ui_test::RenderSkin(SkinWithText(padded, R"(textpadding="10,8,30,8" wordwrap="true")", kLongCjk)), kBackground);
  EXPECT_TRUE(Inside(ink, padded.Inset({10, 8, 30, 8}))) << testing::PrintToString(ink);
}

TEST(Text, AnEllipsisShortensTheLineInsteadOfCuttingIt) {
  const ui::Rect at{20, 20, 120, 30};
  const ui::Rect cut = ui_test::InkBox(ui_test::RenderSkin(SkinWithText(at, "", kLongLatin)), kBackground);
  const ui::Rect ellipsis =
      ui_test::InkBox(ui_test::RenderSkin(SkinWithText(at, R"(endellipsis="true")", kLongLatin)), kBackground);
  // Cut text runs into the edge; the ellipsised line ends on a whole glyph, the "…", inside it.
  EXPECT_EQ(cut.right(), at.right());
  EXPECT_LT(ellipsis.right(), at.right());
  // A short text is left as it is.
  const ui::Rect short_cut = ui_test::InkBox(ui_test::RenderSkin(SkinWithText(at, "", "OK")), kBackground);
  // "OK" fits in the room, so the ellipsis attribute changes nothing and both ink boxes must be
  // equal.
  const ui::Rect short_ellipsis =
      ui_test::InkBox(ui_test::RenderSkin(SkinWithText(at, R"(endellipsis="true")", "OK")), kBackground);
  EXPECT_EQ(short_cut, short_ellipsis);
}

TEST(Text, AlignsInsideItsRoom) {
  const ui::Rect at{20, 20, 200, 100};
  auto ink = [&](const char* attributes) {
    return ui_test::InkBox(ui_test::RenderSkin(SkinWithText(at, attributes, "安装")), kBackground);
  };
  const ui::Rect left_top = ink(R"(align="left" valign="top")");
  const ui::Rect centre = ink(R"(align="center" valign="center")");
  const ui::Rect right_bottom = ink(R"(align="right" valign="bottom")");
  // These tolerances let the ink sit a few pixels in from the edges it is aligned to, with more
  // room allowed vertically than horizontally.
  EXPECT_LE(left_top.x - at.x, 3);
  EXPECT_LE(left_top.y - at.y, 6);
  EXPECT_LE(at.right() - right_bottom.right(), 3);
  EXPECT_LE(at.bottom() - right_bottom.bottom(), 8);
  // The centre case compares midpoints: the room's midpoint is at x = 20 + 200/2 = 120 and y = 20
  // + 100/2 = 70.
  EXPECT_NEAR(centre.x + centre.width / 2, at.x + at.width / 2, 3);
  EXPECT_NEAR(centre.y + centre.height / 2, at.y + at.height / 2, 4);
}

TEST(Text, CjkTextsOfTheWindowsHaveEveryGlyph) {
  // The family is checked first, because glyph counts taken under some other font would not
  // describe the kit's typeface.
  EXPECT_EQ(ui::ResolvedFontFamily(), ui::kFontFamily) << "scripts/setup.sh installs fonts-wqy-microhei";
  const char* texts[] = {kLongCjk, "退出安装", "确定要退出安装QuillonTessaro程序吗？", "复制诊断信息到剪切板",
                         "Velmora｜Powered by Velmora Engine Technology", "该目录所在的D盘不是 NTFS 格式分区",
                         "9.00% 正在下载Tessaro组件，请稍候...", "安装QuillonLumora，在电脑端使用Lumora"};
  // Every listed string must render with no missing glyph.
  for (const char* text : texts) EXPECT_EQ(ui::MissingGlyphs(text), 0) << text;
  // A character no font has is counted, so the count above means something.
  EXPECT_EQ(ui::MissingGlyphs("\xF3\xB0\x80\x80 \xF3\xB0\x80\x81"), 2);
}

}  // namespace
